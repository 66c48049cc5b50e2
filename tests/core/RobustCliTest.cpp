// sonavell-cli embed --robust / extract --robust / info: what a user sees and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/MusicLike.h"
#include "support/TestSupport.h"
#include "watermark/robust/RobustParams.h"

namespace sonavell {
namespace {

using test::runProcess;

// Runs the command line program as a child process and checks its exit status, standard output and
// error text through one story: query a cover, refuse two bad embeds, embed a short text, then
// extract it in several ways. The steps share one folder and the marked file made midway, so their
// order matters. Recovered bytes or JSON go to standard output and messages about an extraction to
// standard error, which is why the two are checked apart.
TEST(RobustCli, EmbedExtractAndInfo) {
    test::TempDir dir;
    const std::string cover = (dir / "cover.mp3").string();
    test::writeMp3(cover, test::musicPcm(44100, 2, 10.0, 51), 44100, 2);
    test::writeBytes(dir / "w.txt", {'S', 'a', 'l', 'a', 'm'});
    // One hundred bytes are more than the cover can hold at normal strength. The same file serves
    // later as an image to compare against, so its extension matters too.
    test::writeBytes(dir / "big.gif", std::vector<uint8_t>(100, 1));

    // Decoded audio is 16-bit stereo, four bytes per frame, so ten seconds at 44100 Hz are about
    // 1764000 bytes or 441000 frames.
    const auto frames = static_cast<std::int64_t>(test::decodeAll(cover).size() / 4);
    // The expected figures come from the library's own function, so the test follows a change in
    // the parameters and checks only that the program reports them.
    const std::string normal = std::to_string(robustCapacity(frames, 44100, RobustStrength::Normal));
    const std::string gentle = std::to_string(robustCapacity(frames, 44100, RobustStrength::Gentle));
    const std::string dense = std::to_string(robustCapacity(frames, 44100, RobustStrength::Dense));
    const auto info = runProcess({SONAVELL_CLI, "info", cover});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("robust capacity (gentle): " + gentle + " bytes"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("robust capacity (normal): " + normal + " bytes"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("robust capacity (dense): " + dense + " bytes"), std::string::npos) << info.out;

    // No strength is given, so the refusal has to quote the capacity at normal strength, the
    // default.
    const auto tooBig = runProcess({SONAVELL_CLI, "embed", "--robust", "--cover", cover, "--watermark",
                                    (dir / "big.gif").string(), "--output", (dir / "x").string()});
    EXPECT_EQ(tooBig.status, 4);
    EXPECT_NE(tooBig.err.find("is " + normal + " bytes"), std::string::npos) << tooBig.err;
    const auto badStrength =
        runProcess({SONAVELL_CLI, "embed", "--robust", "--cover", cover, "--watermark",
                    (dir / "w.txt").string(), "--output", (dir / "x").string(), "--strength", "loud"});
    // An unknown option value has its own status, distinct from the 4 for a payload that does not
    // fit.
    EXPECT_EQ(badStrength.status, 2);

    // "-" reads the cover from standard input.
    const auto embed =
        runProcess({SONAVELL_CLI, "embed", "--robust", "--cover", "-", "--watermark",
                    (dir / "w.txt").string(), "--output", (dir / "marked").string(), "--strength", "dense"},
                   {}, cover);
    ASSERT_EQ(embed.status, 0) << embed.err;
    EXPECT_NE(embed.out.find("Embedded 5 bytes"), std::string::npos) << embed.out;
    EXPECT_NE(embed.out.find("capacity " + dense + " bytes"), std::string::npos) << embed.out;
    // The output was given without an extension, which the program adds itself. Robust mode writes
    // only the MP3 and no WAV companion.
    EXPECT_TRUE(std::filesystem::exists(dir / "marked.mp3"));
    EXPECT_FALSE(std::filesystem::exists(dir / "marked.wav"));

    // With no output option the payload goes to standard output. The strength is not passed in
    // either, so extraction has to find out by itself that it was dense.
    const auto extract = runProcess({SONAVELL_CLI, "extract", "--robust", "--marked",
                                     (dir / "marked.mp3").string(), "--original", cover});
    ASSERT_EQ(extract.status, 0) << extract.err;
    // An exact comparison: even a trailing newline would corrupt a payload that is piped onwards.
    EXPECT_EQ(extract.out, "Salam");
    EXPECT_NE(extract.err.find("dense"), std::string::npos) << extract.err;

    // With the watermark file: the verdict; another file of the same length differs, status 7, bytes kept.
    test::writeBytes(dir / "other.txt", {'S', 'a', 'l', 'a', 'n'});
    // "-" reads the original from standard input, and writes the watermark to standard output.
    const auto same =
        runProcess({SONAVELL_CLI, "extract", "--robust", "--marked", (dir / "marked.mp3").string(),
                    "--original", "-", "--watermark", (dir / "w.txt").string(), "--output", "-"},
                   {}, cover);
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "Salam");
    // The dash must mean standard output and not create a file of that name in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "-"));
    EXPECT_NE(same.err.find("matches the original watermark file"), std::string::npos) << same.err;

    // A text mark checked against an image file: the kinds differ, said as such, not as a count of bits.
    const auto kinds =
        runProcess({SONAVELL_CLI, "extract", "--robust", "--json", "--marked", (dir / "marked.mp3").string(),
                    "--original", cover, "--watermark", (dir / "big.gif").string()});
    // Different kinds share status 7 with differing bytes, so a script needs only one code for a
    // mismatch.
    EXPECT_EQ(kinds.status, 7) << kinds.err;
    EXPECT_NE(kinds.err.find("the mark holds a text, the watermark file is an image"), std::string::npos)
        << kinds.err;
    EXPECT_EQ(kinds.err.find("bits differ"), std::string::npos) << kinds.err;
    EXPECT_NE(kinds.out.find("\"kinds_differ\":true"), std::string::npos) << kinds.out;
    EXPECT_NE(kinds.out.find("\"found_kind\":\"text\""), std::string::npos) << kinds.out;
    const auto other = runProcess({SONAVELL_CLI, "extract", "--robust", "--marked",
                                   (dir / "marked.mp3").string(), "--original", cover, "--watermark",
                                   (dir / "other.txt").string(), "--output", (dir / "got.txt").string()});
    EXPECT_EQ(other.status, 7) << other.err;
    // Five bytes are 40 bits. Only the last letter differs: m is 0x6D and n is 0x6E, whose
    // exclusive or is 0x03, hence two bits.
    EXPECT_NE(other.err.find("2 of 40 bits differ"), std::string::npos) << other.err;
    // The recovered bytes are written even though the verdict is a mismatch.
    EXPECT_EQ(test::readBytes(dir / "got.txt"), (std::vector<uint8_t>{'S', 'a', 'l', 'a', 'm'}));

    // The cover is compared with itself, so there is no mark to find. Standard output has to stay
    // empty so that a pipe does not receive a false payload.
    const auto unmarked =
        runProcess({SONAVELL_CLI, "extract", "--robust", "--marked", cover, "--original", cover});
    EXPECT_EQ(unmarked.status, 4);
    EXPECT_EQ(unmarked.out, "");
    EXPECT_NE(unmarked.err.find("no watermark found: mapped "), std::string::npos) << unmarked.err;
}

}  // namespace
}  // namespace sonavell
