#include "base/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sonavell {

namespace {

std::string errnoText(int errnum) { return std::strerror(errnum); }

// ".<name>.tmp-XXXXXX" beside the target, for mkstemp.
std::vector<char> tempPattern(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return name;
}

}  // namespace

Result<std::unique_ptr<AtomicFile>> AtomicFile::create(const std::filesystem::path& target) {
    if (target.filename().empty()) return fail(target.string() + ": not a file name");
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec))
        return Error(ErrorKind::Failed, target.string() + ": is a folder", EISDIR);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // A file without a name while it is written: a killed process or a power cut leaves nothing behind. It
    // gets a name only at commit. The mode goes through the umask like any new file's.
    const int anonymous = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (anonymous >= 0) {
        const std::filesystem::path self = "/proc/self/fd/" + std::to_string(anonymous);
        if (::access(self.c_str(), F_OK) == 0)
            return std::unique_ptr<AtomicFile>(new AtomicFile(target, self, anonymous, true));
        ::close(anonymous);  // no /proc: it could not be linked
    }
    // File systems without O_TMPFILE: a hidden temporary name, removed on failure.
    std::vector<char> name = tempPattern(target);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        const int errnum = errno;
        return Error(ErrorKind::Failed,
                     target.string() + ": cannot create a file in its folder (" + errnoText(errnum) + ")",
                     errnum);
    }
    // mkstemp gives 0600; a saved file should get the usual permissions the umask allows.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return std::unique_ptr<AtomicFile>(new AtomicFile(target, std::filesystem::path(name.data()), fd, false));
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !anonymous_) ::unlink(temp_.c_str());
}

Status AtomicFile::nameAnonymous() {
    // linkat cannot replace a file: the data gets a fresh hidden name first, then rename replaces the
    // target in one step as before. Only a kill between these two calls can leave the hidden name.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::vector<char> name = tempPattern(target_);
        const int placeholder = ::mkostemp(name.data(), O_CLOEXEC);
        if (placeholder < 0) return failure("cannot create a file in its folder", errno);
        ::close(placeholder);
        ::unlink(name.data());
        if (::linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, name.data(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = name.data();
            anonymous_ = false;
            return Status::success();
        }
        if (errno != EEXIST) return failure("write failed", errno);
    }
    return failure("write failed", EEXIST);
}

Error AtomicFile::failure(const std::string& what, int errnum) const {
    return Error(ErrorKind::Failed, target_.string() + ": " + what + " (" + errnoText(errnum) + ")", errnum);
}

Status AtomicFile::write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure("write failed", errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return Status::success();
}

Status AtomicFile::writeAt(std::span<const uint8_t> bytes, long long offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure("write failed", errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += n;
    }
    return Status::success();
}

Status AtomicFile::commit() {
    if (::fsync(fd_) != 0) return failure("write failed", errno);
    if (anonymous_) {
        if (Status s = nameAnonymous(); !s) return s;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failure("write failed", errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int errnum = errno;
        ::unlink(temp_.c_str());
        committed_ = true;  // nothing of it is left to remove
        return failure("cannot replace the file", errnum);
    }
    committed_ = true;
    // Make the rename itself durable.
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return Status::success();
}

Status writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
    auto file = AtomicFile::create(target);
    if (!file) return file.failure();
    if (Status s = (*file)->write(bytes); !s) return s;
    return (*file)->commit();
}

}  // namespace sonavell
