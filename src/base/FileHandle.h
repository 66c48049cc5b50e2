#pragma once
// Opening an input file: the descriptor's owner and the checks every reader makes (exists, not a folder).
#include <sys/stat.h>

#include <filesystem>

#include "base/Result.h"

namespace sonavell {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }

private:
    int fd_ = -1;
};

struct OpenedFile {
    UniqueFd fd;
    struct stat info {};
    bool isRegular() const { return S_ISREG(info.st_mode); }
};

// Opens `file` for reading; a folder is refused with "<file>: is a folder, not a file".
Result<OpenedFile> openForReading(const std::filesystem::path& file);

}  // namespace sonavell
