// sonavell-cli embed --blind / extract --blind / info: the mark read back with no original, the key, the
// verdict and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/MusicLike.h"
#include "support/Stretch.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

using test::runProcess;

// Runs the command-line program as separate processes on generated music and judges it by exit
// status, stdout, stderr and JSON. Files in a temporary directory link the runs: an embed writes
// the marked MP3 that later extracts read, so the embeds come first and are held with ASSERT. The
// first test goes through refusals, a round trip, comparison with a given text, unmarked and
// robust-marked input, and keys; the second edits the audio between the runs.
TEST(BlindCli, EmbedExtractKeyAndVerdict) {
    test::TempDir dir;
    const std::string cover = (dir / "cover.mp3").string();
    test::writeMp3(cover, test::musicPcm(44100, 2, 14.0, 23), 44100, 2);
    test::writeBytes(dir / "id.txt", {'L', 'a', 'b', 'e', 'l', ' ', '#', 'A', '1', '7'});
    test::writeBytes(dir / "other.txt", {'L', 'a', 'b', 'e', 'l', ' ', '#', 'A', '1', '8'});
    // One byte over the 16 that blind mode carries, so the refusal below is tested right at its
    // limit.
    test::writeBytes(dir / "long.txt", std::vector<uint8_t>(17, 'x'));
    // 32 hex digits and a newline, as a text editor leaves them; the keyed embed below must accept
    // the file with its newline.
    test::writeBytes(dir / "key",
                     {'0', '0', '1', '1', '2', '2', '3', '3', '4', '4', '5', '5', '6', '6', '7', '7', '8',
                      '8', '9', '9', 'a', 'a', 'b', 'b', 'c', 'c', 'd', 'd', 'e', 'e', 'f', 'f', '\n'});
    const std::string marked = (dir / "marked.mp3").string(), keyed = (dir / "keyed.mp3").string();

    const auto info = runProcess({SONAVELL_CLI, "info", "--json", cover});
    ASSERT_EQ(info.status, 0) << info.err;
    const auto infoJson = nlohmann::json::parse(info.out);
    EXPECT_EQ(infoJson["blind_capacity"]["bytes"], 16);
    // The 14 s cover holds one whole block of 11.89 s with about 2 s to spare; a cover shorter
    // than a block would be refused.
    EXPECT_NEAR(infoJson["blind_capacity"]["block_seconds"].get<double>(), 11.89, 0.01);

    const auto tooLong = runProcess({SONAVELL_CLI, "embed", "--blind", "--cover", cover, "--watermark",
                                     (dir / "long.txt").string(), "--output", (dir / "x").string()});
    EXPECT_EQ(tooLong.status, 4);
    EXPECT_NE(tooLong.err.find("17 bytes; blind mode carries at most 16 bytes"), std::string::npos)
        << tooLong.err;
    const auto dense =
        runProcess({SONAVELL_CLI, "embed", "--blind", "--strength", "dense", "--cover", cover, "--watermark",
                    (dir / "id.txt").string(), "--output", (dir / "x").string()});
    // Status 2 is for options that do not go together; the 10-byte text itself would fit.
    EXPECT_EQ(dense.status, 2);
    const auto both =
        runProcess({SONAVELL_CLI, "embed", "--blind", "--robust", "--cover", cover, "--watermark",
                    (dir / "id.txt").string(), "--output", (dir / "x").string()});
    EXPECT_EQ(both.status, 2);

    const auto embed = runProcess({SONAVELL_CLI, "embed", "--blind", "--json", "--cover", cover,
                                   "--watermark", (dir / "id.txt").string(), "--output", marked});
    ASSERT_EQ(embed.status, 0) << embed.err;
    const auto e = nlohmann::json::parse(embed.out);
    EXPECT_EQ(e["mode"], "blind");
    EXPECT_EQ(e["bytes"], 10);
    EXPECT_EQ(e["strength"], "normal");
    EXPECT_GT(e["snr_db"].get<double>(), 20.0);
    EXPECT_EQ(e["bitrate"], "128 kbit/s") << "the cover's own rate";

    // No original: the marked file alone gives the text.
    const auto extract = runProcess({SONAVELL_CLI, "extract", "--blind", "--marked", marked});
    ASSERT_EQ(extract.status, 0) << extract.err;
    // Stdout holds the text alone, with no newline added, so it can be piped; the score goes to
    // stderr.
    EXPECT_EQ(extract.out, "Label #A17");
    EXPECT_NE(extract.err.find("pilot score"), std::string::npos) << extract.err;

    const auto json = runProcess({SONAVELL_CLI, "extract", "--blind", "--json", "--marked", marked,
                                  "--watermark", (dir / "id.txt").string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["text"], "Label #A17");
    EXPECT_TRUE(j["verdict"]["matches"].get<bool>());
    EXPECT_GT(j["pilot_z"].get<double>(), 6.0);

    const auto differs = runProcess({SONAVELL_CLI, "extract", "--blind", "--marked", marked, "--watermark",
                                     (dir / "other.txt").string()});
    // Only the last character differs, 7 against 8. The mark was read, so its text still goes to
    // stdout, and status 7 says it is not the one asked for.
    EXPECT_EQ(differs.status, 7) << differs.err;
    EXPECT_EQ(differs.out, "Label #A17");

    // The unmarked cover: nothing, with the pilot score.
    const auto none = runProcess({SONAVELL_CLI, "extract", "--blind", "--marked", cover});
    // The too-long text above also ended with 4, so the status alone does not name the cause; the
    // message on stderr does.
    EXPECT_EQ(none.status, 4);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no watermark found"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("pilot score"), std::string::npos) << none.err;

    // A file marked by robust mode carries no blind mark.
    const std::string robust = (dir / "robust.mp3").string();
    // ASSERT matters here: without a robust file really written, the 4 expected next would say
    // nothing about robust marks.
    ASSERT_EQ(runProcess({SONAVELL_CLI, "embed", "--robust", "--cover", cover, "--watermark",
                          (dir / "id.txt").string(), "--output", robust})
                  .status,
              0);
    EXPECT_EQ(runProcess({SONAVELL_CLI, "extract", "--blind", "--marked", robust}).status, 4);

    // A user's key: invisible without it, found with it.
    const auto withKey =
        runProcess({SONAVELL_CLI, "embed", "--blind", "--key", (dir / "key").string(), "--cover", cover,
                    "--watermark", (dir / "id.txt").string(), "--output", keyed});
    ASSERT_EQ(withKey.status, 0) << withKey.err;
    EXPECT_EQ(runProcess({SONAVELL_CLI, "extract", "--blind", "--marked", keyed}).status, 4);
    const auto keyedBack =
        runProcess({SONAVELL_CLI, "extract", "--blind", "--key", (dir / "key").string(), "--marked", keyed});
    EXPECT_EQ(keyedBack.status, 0) << keyedBack.err;
    EXPECT_EQ(keyedBack.out, "Label #A17");
    test::writeBytes(dir / "badkey", {'1', '2', '3'});
    // A malformed key ends with 3, apart from the 4 of a mark not found, so a mistyped key does
    // not read as an absent mark.
    EXPECT_EQ(runProcess(
                  {SONAVELL_CLI, "extract", "--blind", "--key", (dir / "badkey").string(), "--marked", keyed})
                  .status,
              3);
}

TEST(BlindCli, APitchShiftIsReportedAndAStretchedUnmarkedFileHasNoMark) {
    test::TempDir dir;
    const std::string cover = (dir / "cover.mp3").string(), marked = (dir / "marked.mp3").string();
    // 26 s holds two whole blocks of 11.89 s. The PCM is kept because the stretch at the end
    // starts from it, not from the marked file.
    const PcmBytes music = test::musicPcm(44100, 2, 26.0, 31);
    test::writeMp3(cover, music, 44100, 2);
    test::writeBytes(dir / "id.txt", {'S', 'h', 'o', 'r', 't', 's', ' ', '#', '9'});
    ASSERT_EQ(runProcess({SONAVELL_CLI, "embed", "--blind", "--cover", cover, "--watermark",
                          (dir / "id.txt").string(), "--output", marked})
                  .status,
              0);
    const auto shifted = dir / "shifted.wav";
    // Lowering the pitch by 50 cents scales frequencies by 2^(-50/1200), about 0.972. Writing WAV
    // keeps a second lossy encoding out of the test.
    test::writeWav(shifted, test::pitchShiftedPcm(test::toPcm(test::decodeAll(marked)), 2, 44100, -50.0),
                   44100, 2);
    const auto found =
        runProcess({SONAVELL_CLI, "extract", "--blind", "--json", "--marked", shifted.string()});
    ASSERT_EQ(found.status, 0) << found.err;
    const auto j = nlohmann::json::parse(found.out);
    EXPECT_EQ(j["text"], "Shorts #9");
    EXPECT_NEAR(j["pitch_cents"].get<double>(), -50.0, 5.0);
    // Exact equality is meant: the shift has to be put down to pitch alone, with the other two
    // scales left at exactly 1.
    EXPECT_EQ(j["tempo"].get<double>(), 1.0);
    EXPECT_EQ(j["speed"].get<double>(), 1.0);

    const auto stretched = dir / "stretched.wav";
    // Made from the unmarked music, so a text found here could only be a false find of the search.
    test::writeWav(stretched, test::tempoChangedPcm(music, 2, 0.97), 44100, 2);
    const auto none = runProcess({SONAVELL_CLI, "extract", "--blind", "--marked", stretched.string()});
    EXPECT_EQ(none.status, 4) << none.err;
    EXPECT_EQ(none.out, "");
}

}  // namespace
}  // namespace sonavell
