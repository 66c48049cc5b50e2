#include "base/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "base/FileHandle.h"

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

// A writer holds this lock on its temporary file until the file is renamed, so a later run can tell a file
// still being written from one a killed process left. Where the file system has no locks, nothing is held
// and nothing is taken for a leftover.
void holdWriterLock(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

// Only the tests set this, to take the named path that file systems without O_TMPFILE (FUSE, NFS) take.
bool unnamedFilesAllowed() { return std::getenv("SONAVELL_TEST_NO_O_TMPFILE") == nullptr; }

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The six letters or digits mkstemp puts after a temporary file's prefix.
constexpr std::size_t kTempSuffix = 6;
bool isTempNameOf(std::string_view name, std::size_t prefixLength) {
    if (name.size() != prefixLength + kTempSuffix) return false;
    for (const char c : name.substr(prefixLength)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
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
    const int anonymous =
        unnamedFilesAllowed() ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666) : -1;
    if (anonymous >= 0) {
        const std::filesystem::path self = "/proc/self/fd/" + std::to_string(anonymous);
        if (::access(self.c_str(), F_OK) == 0) {
            holdWriterLock(anonymous);  // it holds a name for a moment at commit
            return std::unique_ptr<AtomicFile>(new AtomicFile(target, self, anonymous, true));
        }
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
    holdWriterLock(fd);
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
    // target in one step as before. Only a kill between these two calls can leave the hidden name, which
    // removeLeftoverTemporaries takes away later.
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
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    // Makes the new name itself durable.
    const auto syncFolder = [&folder] {
        const UniqueFd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dfd.get() >= 0) ::fsync(dfd.get());
    };
    if (anonymous_) {
        // A file new under its name takes it in one step, with no hidden name a kill could leave behind.
        if (::linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            committed_ = true;
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0) {
                const int errnum = errno;
                ::unlink(target_.c_str());
                return failure("write failed", errnum);
            }
            syncFolder();
            return Status::success();
        }
        if (errno != EEXIST) return failure("cannot create the file", errno);
        if (Status s = nameAnonymous(); !s) return s;
    }
    const int fd = fd_;
    fd_ = -1;
    // The lock lives as long as any copy of the descriptor: held through the rename, gone with `lock`.
    const UniqueFd lock(::dup(fd));
    if (::close(fd) != 0) return failure("write failed", errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int errnum = errno;
        ::unlink(temp_.c_str());
        committed_ = true;  // nothing of it is left to remove
        return failure("cannot replace the file", errnum);
    }
    committed_ = true;
    syncFolder();
    return Status::success();
}

std::size_t removeLeftoverTemporaries(const std::vector<std::filesystem::path>& targets,
                                      std::chrono::system_clock::time_point startedBefore) {
    // One pass over each folder, however many of its files are asked about: a batch of many thousand
    // outputs in one folder must not read it once per output.
    std::map<std::filesystem::path, std::set<std::string>> prefixes;
    for (const std::filesystem::path& target : targets)
        if (!target.filename().empty())
            prefixes[target.has_parent_path() ? target.parent_path() : "."].insert(
                "." + target.filename().string() + ".tmp-");
    const auto cutoff =
        std::chrono::duration_cast<std::chrono::nanoseconds>(startedBefore.time_since_epoch()).count();
    std::size_t removed = 0;
    for (const auto& [folder, wanted] : prefixes) {
        const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) continue;
        const int listFd = ::dup(dir.get());
        if (listFd < 0) continue;
        const std::unique_ptr<DIR, DirCloser> list(::fdopendir(listFd));
        if (!list) {
            ::close(listFd);
            continue;
        }
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(list.get())) {
            const std::string_view name(e->d_name);
            if (name.size() > kTempSuffix &&
                wanted.contains(std::string(name.substr(0, name.size() - kTempSuffix))) &&
                isTempNameOf(name, name.size() - kTempSuffix))
                names.emplace_back(name);
        }
        for (const std::string& name : names) {
            const UniqueFd fd(
                ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st {};
            if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
                st.st_uid != ::geteuid())
                continue;
            // Last changed before this run began, and no writer's lock on it: a killed writer's.
            if (static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec >= cutoff)
                continue;
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
            struct stat now {};
            if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                now.st_dev != st.st_dev || now.st_ino != st.st_ino)
                continue;
            if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
        }
    }
    return removed;
}

Status writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
    auto file = AtomicFile::create(target);
    if (!file) return file.failure();
    if (Status s = (*file)->write(bytes); !s) return s;
    return (*file)->commit();
}

}  // namespace sonavell
