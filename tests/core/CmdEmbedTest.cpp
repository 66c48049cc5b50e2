// sonavell-cli embed in every mode: the cover read from standard input ("-") gives what the file gives:
// the same marked files, the same JSON and exit status, and the same error naming "-".
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;

nlohmann::json withoutTime(const std::string& out) {
    auto j = nlohmann::json::parse(out, nullptr, false);
    if (j.is_object()) j.erase("elapsed_ms");
    return j;
}

TEST(CliEmbed, CoverFromStandardInputActsAsTheFileInEveryMode) {
    test::TempDir dir;
    const fs::path cover = dir / "cover.mp3", junk = dir / "junk.mp3";
    test::writeMp3(cover, test::musicPcm(44100, 2, 14.0, 11), 44100, 2);
    test::writeBytes(junk, std::vector<uint8_t>(3000, 'x'));
    test::writeBytes(dir / "note.txt", {'H', 'i', '\n'});
    test::writeBytes(dir / "id.txt", {'I', 'D', '-', '7'});
    const struct {
        const char* mode;
        std::vector<std::string> args;
        std::vector<std::string> written;
    } cases[] = {
        {"byte-echo",
         {"--alpha", "0.5", "--delay", "700", "--watermark", (dir / "note.txt").string()},
         {"out.mp3", "out.wav", "watermark.txt"}},
        {"robust", {"--robust", "--watermark", (dir / "id.txt").string()}, {"out.mp3"}},
        {"blind", {"--blind", "--watermark", (dir / "id.txt").string()}, {"out.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The same relative output in two folders, so that the JSON objects can be compared whole.
        const fs::path fromFile = dir / (std::string(c.mode) + "-file"),
                       fromStdin = dir / (std::string(c.mode) + "-stdin");
        fs::create_directory(fromFile);
        fs::create_directory(fromStdin);
        const auto embed = [&](const std::string& coverArg, const fs::path& cwd, const fs::path& in) {
            std::vector<std::string> args{SONAVELL_CLI, "embed",    "--json", "--cover",
                                          coverArg,     "--output", "out"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            return test::runProcess(args, cwd, in);
        };
        const auto file = embed(cover.string(), fromFile, {});
        const auto piped = embed("-", fromStdin, cover);
        ASSERT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(withoutTime(piped.out), withoutTime(file.out));
        for (const std::string& name : c.written) {
            ASSERT_TRUE(fs::exists(fromStdin / name)) << name;
            EXPECT_TRUE(test::readBytes(fromStdin / name) == test::readBytes(fromFile / name)) << name;
        }

        // Not audio: the one error line names the cover as the user gave it.
        const auto badFile = embed(junk.string(), fromFile, {});
        const auto badPiped = embed("-", fromStdin, junk);
        EXPECT_EQ(badFile.status, 3) << badFile.err;
        EXPECT_EQ(badPiped.status, 3) << badPiped.err;
        const std::size_t at = badFile.err.find("junk.mp3: ");
        ASSERT_NE(at, std::string::npos) << badFile.err;
        EXPECT_EQ(badPiped.err, "sonavell-cli: -" + badFile.err.substr(at + 8));
    }
}

}  // namespace
}  // namespace sonavell
