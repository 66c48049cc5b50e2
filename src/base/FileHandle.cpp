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
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Result<OpenedFile> openForReading(const std::filesystem::path& file) {
    OpenedFile f;
    f.fd = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd.get() < 0) return fail(file.string() + ": cannot open (" + std::strerror(errno) + ")");
    if (::fstat(f.fd.get(), &f.info) != 0)
        return fail(file.string() + ": cannot read (" + std::strerror(errno) + ")");
    if (S_ISDIR(f.info.st_mode)) return fail(file.string() + ": is a folder, not a file");
    return f;
}

}  // namespace sonavell
