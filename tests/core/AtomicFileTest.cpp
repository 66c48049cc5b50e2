// A file being written has no name in the folder until it is complete: a process killed mid-write leaves
// nothing, and a finished write replaces the target in one step.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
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

}  // namespace
