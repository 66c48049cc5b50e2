// Inputs are regular files, checked without blocking; paths that lead to one file are one file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/FileHandle.h"
#include "support/TestSupport.h"

using namespace sonavell;
using test::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(FileHandle, OnlyRegularFilesOpenAndAFifoDoesNotBlock) {
    TempDir dir;
    test::writeBytes((dir / "a.mp3").string(), {1, 2, 3});
    // Nothing ever opens the writing end, so a blocking open for reading in the loop below would
    // hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");

    EXPECT_TRUE(openForReading(dir / "a.mp3").ok());
    struct Case {
        const char* name;
        const char* says;
        int code;
    } cases[] = {
        {"pipe", "not a regular file", EINVAL},
        {"folder", "is a folder", EISDIR},
        {"missing", "cannot open", ENOENT},
    };
    for (const auto& c : cases) {
        const auto r = openForReading(dir / c.name);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
        EXPECT_EQ(r.failure().code, c.code) << c.name;
    }
}

TEST(FileHandle, SameFileFollowsLinksAndNamesNotYetWritten) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    test::writeBytes((dir / "real" / "a.mp3").string(), {1});
    // A hard link has no target to resolve, so comparing resolved paths would tell these two names
    // apart; the files themselves have to be compared.
    fs::create_hard_link(dir / "real" / "a.mp3", dir / "hard.mp3");

    EXPECT_TRUE(sameFile(dir / "real" / "a.mp3", dir / "link" / "a.mp3"));
    EXPECT_TRUE(sameFile(dir / "real" / "a.mp3", dir / "hard.mp3"));
    // new.mp3 does not exist, so the match rests on its folder, reached here through the link, and
    // on its name once "./" is dropped.
    EXPECT_TRUE(sameFile(dir / "real" / "new.mp3", dir / "link" / "./new.mp3"));
    EXPECT_FALSE(sameFile(dir / "real" / "new.mp3", dir / "real" / "a.mp3"));
    EXPECT_FALSE(sameFile(dir / "real" / "new.mp3", dir / "real" / "other.mp3"));
    // Identical paths still count as different when their folder does not exist.
    EXPECT_FALSE(sameFile(dir / "nowhere" / "x.mp3", dir / "nowhere" / "x.mp3"));
}

}  // namespace
