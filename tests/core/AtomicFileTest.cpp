// A file being written has no name in the folder until it is complete: a process killed mid-write leaves
// nothing, and a finished write replaces the target in one step; where it must have a name, a later run
// removes only what a killed writer left.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/AtomicFile.h"
#include "support/TestSupport.h"

using namespace sonavell;
using test::TempDir;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

std::set<std::string> entrySet(const fs::path& dir) {
    const auto names = entries(dir);
    return {names.begin(), names.end()};
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(AtomicFile, KilledMidWriteLeavesNothingAndCommitReplacesWhole) {
    TempDir dir;
    const fs::path target = dir / "out.mp3";
    ASSERT_TRUE(writeFileAtomically(target, std::vector<uint8_t>(10, 1)).ok());
    const std::vector<uint8_t> big(1 << 20, 7);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto file = AtomicFile::create(target);
        if (file) (void)(*file)->write(big);
        ::raise(SIGKILL);  // no destructor, no commit
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.mp3"}) << "no temporary file";
    EXPECT_EQ(fs::file_size(target), 10u) << "the old file is untouched";

    // Opened again through tempPath (as the tagger does), then committed: the new bytes, nothing else.
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(entries(dir.path()).size(), 1u) << "not yet in the folder";
    ASSERT_TRUE((*file)->write(big).ok());
    EXPECT_TRUE(fs::exists((*file)->tempPath()));
    ASSERT_TRUE((*file)->commit().ok());
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.mp3"});
    EXPECT_EQ(test::readBytes(target.string()), big);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

// Where the file system has no unnamed files, a writer's temporary file has a name; a later run removes
// one a killed writer left, and nothing else: not a live writer's, not a newer one, not another name.
TEST(AtomicFile, LeftoversOfAKilledWriterGoAndNothingElse) {
    TempDir dir;
    const fs::path target = dir / "out.mp3";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("SONAVELL_TEST_NO_O_TMPFILE", "1", 1);
        auto file = AtomicFile::create(target);
        if (file) (void)(*file)->write(std::vector<uint8_t>(1000, 1));
        const char c = file ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        for (;;) ::pause();  // a live writer until killed
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');
    const auto names = entrySet(dir.path());
    ASSERT_EQ(names.size(), 1u);
    const std::string live = *names.begin();
    ASSERT_TRUE(live.starts_with(".out.mp3.tmp-")) << live;

    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const std::vector<std::string> kept = {".out.mp3.tmp-ABC12",  ".out.mp3.tmp-ABCDEFG",
                                           ".out.mp3.tmp-AB_DEF", ".other.mp3.tmp-ABCDEF",
                                           "out.mp3.tmp-ABCDEF",  ".out.mp3.tmp-SYMLNK"};
    for (const std::string& name : kept)
        if (name != ".out.mp3.tmp-SYMLNK") writeText(dir / name, "keep");
    fs::create_symlink(dir / ".out.mp3.tmp-ABC12", dir / ".out.mp3.tmp-SYMLNK");
    writeText(dir / ".out.mp3.tmp-OLDONE", "left by a killed run");
    writeText(dir / ".third.mp3.tmp-THIRD1", "left by a killed run");
    writeText(dir / ".out.mp3.tmp-NEWONE", "begun after the run");
    for (const std::string& name : kept)
        if (name != ".out.mp3.tmp-SYMLNK") fs::last_write_time(dir / name, old);
    fs::last_write_time(dir / ".out.mp3.tmp-OLDONE", old);
    fs::last_write_time(dir / ".third.mp3.tmp-THIRD1", old);
    fs::last_write_time(dir / live, old);
    fs::last_write_time(dir / ".out.mp3.tmp-NEWONE",
                        fs::file_time_type::clock::now() + std::chrono::hours(1));

    const auto runStart = std::chrono::system_clock::now();
    EXPECT_EQ(removeLeftoverTemporaries({target, dir / "third.mp3"}, runStart), 2u);
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({live, ".out.mp3.tmp-NEWONE"});
    EXPECT_EQ(entrySet(dir.path()), expected) << "only the old unlocked ones go; the live writer's stays";

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(removeLeftoverTemporaries({target, dir / "third.mp3"}, runStart), 1u);
    expected.erase(live);
    EXPECT_EQ(entrySet(dir.path()), expected) << "the killed writer's goes";
}

}  // namespace
