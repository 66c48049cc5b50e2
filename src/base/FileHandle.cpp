/*
 * Owns file descriptors, moves whole blocks through them at given offsets, and decides whether two
 * paths lead to one file. openForReading hands its descriptor over inside OpenedFile, together
 * with the fstat result its checks used, so on an early return UniqueFd closes the file. The block
 * functions take a plain descriptor and leave its file position alone. sameFile rests on the keys
 * fileKeyOf builds.
 */
#include "base/FileHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sonavell {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and end up holding -1.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::size_t preadAll(int fd, void* out, std::size_t bytes, off_t at) {
    auto* p = static_cast<char*>(out);
    std::size_t got = 0;
    while (got < bytes) {
        // After 4096 of 10000 bytes, the next call asks for 5904 at `at` + 4096.
        const ssize_t n = ::pread(fd, p + got, bytes - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        // End of file and an error both end here, so a short count alone does not tell them apart.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

bool pwriteAll(int fd, const void* data, std::size_t bytes, off_t at) {
    const auto* p = static_cast<const char*>(data);
    std::size_t put = 0;
    while (put < bytes) {
        const ssize_t n = ::pwrite(fd, p + put, bytes - put, at + static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, since retrying it could loop forever.
        if (n <= 0) return false;
        put += static_cast<std::size_t>(n);
    }
    return true;
}

Result<OpenedFile> openForReading(const std::filesystem::path& file) {
    OpenedFile f;
    // Non-blocking, so a FIFO is seen for what it is instead of waiting for a writer.
    f.fd = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (f.fd.get() < 0) {
        // Saved first, because building the message may change errno.
        const int e = errno;
        return Error(ErrorKind::Failed, file.string() + ": cannot open (" + std::strerror(e) + ")", e);
    }
    if (::fstat(f.fd.get(), &f.info) != 0) {
        const int e = errno;
        return Error(ErrorKind::Failed, file.string() + ": cannot read (" + std::strerror(e) + ")", e);
    }
    if (S_ISDIR(f.info.st_mode))
        return Error(ErrorKind::Failed, file.string() + ": is a folder, not a file", EISDIR);
    if (!S_ISREG(f.info.st_mode))
        return Error(ErrorKind::Failed, file.string() + ": not a regular file (a FIFO, socket or device)",
                     EINVAL);
    const int flags = ::fcntl(f.fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(f.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return f;
}

std::optional<FileKey> fileKeyOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) return FileKey{st.st_dev, st.st_ino, {}};
    // Only ENOENT means not there yet; after another error, such as a denied folder, no key is
    // given.
    if (errno != ENOENT) return std::nullopt;
    // Not there yet: its folder, with every link followed, and its name.
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    std::string name = file.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return FileKey{st.st_dev, st.st_ino, std::move(name)};
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto ka = fileKeyOf(a);
    const auto kb = fileKeyOf(b);
    // Two empty optionals compare equal, so both keys must exist before they are compared.
    return ka && kb && *ka == *kb;
}

}  // namespace sonavell
