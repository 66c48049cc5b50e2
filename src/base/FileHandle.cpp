/*
 * Owns POSIX descriptors, carries block reads and writes through short transfers, and opens files
 * for reading after ruling out folders.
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
    if (this != &other) {
        // The old descriptor is closed first, or it would leak; the other then drops to -1 so that
        // just one destructor closes the new one.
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
        // If 10 bytes are wanted at 100 and the first call gives 4, the next asks for 6 at 104.
        const ssize_t n = ::pread(fd, p + got, bytes - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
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
        // A return of 0 counts as failure, since retrying without progress could loop for ever.
        if (n <= 0) return false;
        put += static_cast<std::size_t>(n);
    }
    return true;
}

Result<OpenedFile> openForReading(const std::filesystem::path& file) {
    OpenedFile f;
    f.fd = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd.get() < 0) return fail(file.string() + ": cannot open (" + std::strerror(errno) + ")");
    if (::fstat(f.fd.get(), &f.info) != 0)
        return fail(file.string() + ": cannot read (" + std::strerror(errno) + ")");
    // open() with O_RDONLY succeeds on a folder, so the mode has to be tested.
    if (S_ISDIR(f.info.st_mode)) return fail(file.string() + ": is a folder, not a file");
    return f;
}

}  // namespace sonavell
