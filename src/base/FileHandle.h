#pragma once
// Opening an input file: the descriptor's owner and the checks every reader makes (exists, not a folder).
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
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

// pread until `bytes` are in or the file ends or fails (a signal's interruption is retried): the count read.
std::size_t preadAll(int fd, void* out, std::size_t bytes, off_t at);
// pwrite all of `bytes`, retrying interruptions: false when the write failed.
bool pwriteAll(int fd, const void* data, std::size_t bytes, off_t at);

// Opens `file` for reading; a folder is refused with "<file>: is a folder, not a file".
Result<OpenedFile> openForReading(const std::filesystem::path& file);

}  // namespace sonavell
