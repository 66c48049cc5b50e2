#pragma once
// Opening an input file: the descriptor's owner and the checks every reader makes (exists, not a folder).
#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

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

// Opens `file` for reading. Only a regular file is taken: a folder is refused with "<file>: is a folder, not
// a file", a FIFO, socket or device with "<file>: not a regular file"; the open never blocks on a FIFO. A
// failed system call carries its errno in the error's code.
Result<OpenedFile> openForReading(const std::filesystem::path& file);

// Where a path leads once every link is followed: the file itself (device and inode) when it exists, else
// its folder and the name it would take there. Two paths with one key are one file, so an output is never
// an input and two outputs never write one file, whatever links or spellings lead to them.
struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // set only for a file that does not exist yet: (dev, ino) is then its folder's
    auto operator<=>(const FileKey&) const = default;
};

// The key of `file`; nullopt when neither the file nor its folder can be looked up.
std::optional<FileKey> fileKeyOf(const std::filesystem::path& file);
// True when both paths lead to one file (existing or not yet written).
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace sonavell
