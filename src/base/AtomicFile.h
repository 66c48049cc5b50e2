#pragma once
// A file written under a temporary name in its target folder and renamed into place only when complete,
// so a failed write never leaves a truncated file under the user's name.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"

namespace sonavell {

class AtomicFile {
public:
    // Creates an unnamed file in `target`'s folder (O_TMPFILE), or ".<name>.tmp-XXXXXX" beside `target`
    // where the file system has no unnamed files; either way the writer holds an advisory lock (flock) on
    // it until it is renamed, which tells removeLeftoverTemporaries a live writer from a killed one.
    static Result<std::unique_ptr<AtomicFile>> create(const std::filesystem::path& target);

    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& target() const { return target_; }
    // A path that opens the file being written (a /proc/self/fd link for an unnamed file).
    const std::filesystem::path& tempPath() const { return temp_; }

    // Appends all bytes at the current position.
    Status write(std::span<const uint8_t> bytes);
    // Writes bytes at an absolute offset (e.g. a header rewritten at the end).
    Status writeAt(std::span<const uint8_t> bytes, long long offset);

    // Flushes to disk, closes and renames over the target.
    Status commit();

private:
    AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd, bool anonymous)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), anonymous_(anonymous) {}
    Status nameAnonymous();
    Error failure(const std::string& what, int errnum) const;

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool anonymous_ = false;  // no name yet: nothing to remove on failure
    bool committed_ = false;
};

// Removes the temporary files killed writers of `targets` left (".<name>.tmp-XXXXXX" exactly, a regular file
// of this user's, last changed before `startedBefore`, with no writer's lock on it); nothing else is
// touched. The number removed.
std::size_t removeLeftoverTemporaries(const std::vector<std::filesystem::path>& targets,
                                      std::chrono::system_clock::time_point startedBefore);

// Writes a whole file atomically.
Status writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes);

}  // namespace sonavell
