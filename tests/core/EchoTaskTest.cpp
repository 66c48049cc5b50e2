// Embedding and extraction through real files: generated audio, our LAME encoder, the companion WAVE file.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ManipulasiMP3.h"
#include "support/TestSupport.h"
#include "watermark/echo/EchoTask.h"
#include "watermark/shared/WatermarkPayload.h"

using namespace sonavell;
namespace fs = std::filesystem;

namespace {

// A 1x1 GIF.
const std::vector<uint8_t> kTinyGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                       0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                                       0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                       0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

// The bytes 0xE9 0xE8 are not valid UTF-8, and both line endings occur, so recovery has to be byte
// for byte with no text conversion. A hex escape takes in all hex digits after it, so a letter
// from a to f must not directly follow one.
const std::string kText = "Sonavell \xE9\xE8 caf\xE9\r\nline two\n";

}  // namespace

TEST(EchoRoundTrip, EveryAlphaAndDelayRecoversTextAndImage) {
    test::TempDir dir;
    struct Cover {
        int rate, channels;
        fs::path file;
    } covers[] = {{44100, 2, {}}, {48000, 1, {}}};
    // Taken by reference because the loop fills in the path that the runs below read.
    for (auto& c : covers) {
        c.file =
            test::makeMp3(dir.path(), "cover-" + std::to_string(c.rate) + ".mp3", c.rate, c.channels, 3.0);
    }
    test::writeBytes(dir / "note.txt", {kText.begin(), kText.end()});
    test::writeBytes(dir / "logo.gif", kTinyGif);

    int run = 0;
    for (const auto& cover : covers) {
        for (const double alpha : kAlphaPresets) {
            for (const int delay : {500, 800, 1000}) {
                for (const bool text : {true, false}) {
                    const fs::path wmFile = dir / (text ? "note.txt" : "logo.gif");
                    const std::string what = cover.file.filename().string() + ", alpha " +
                                             std::to_string(alpha) + ", delay " + std::to_string(delay) +
                                             ", " + wmFile.filename().string();
                    const std::vector<uint8_t> payload = test::readBytes(wmFile);
                    // Capacity is worked out from the size of the cover file, not from its decoded
                    // PCM. Checking it first shows that the payload is within the limit before any
                    // embedding is judged.
                    ASSERT_LE(static_cast<std::int64_t>(payload.size()),
                              watermarkCapacity(static_cast<std::int64_t>(fs::file_size(cover.file))));

                    ManipulasiMP3 mp3;
                    auto embedded = embedWatermark(mp3, cover.file, payload, alpha, delay);
                    ASSERT_TRUE(embedded.ok()) << what << ": " << embedded.error();
                    EXPECT_EQ(embedded->bits, 8 * payload.size());
                    EXPECT_EQ(embedded->report.bitsWritten, 8 * payload.size());
                    EXPECT_EQ(embedded->delay.d, MakeDelay(delay, cover.rate).d);
                    EXPECT_EQ(embedded->format.channels, cover.channels);

                    // Each run gets its own name, so extraction cannot pick up a companion WAVE
                    // saved by an earlier combination.
                    const fs::path marked = dir / ("marked-" + std::to_string(run++) + ".mp3");
                    auto saved = mp3.Save(embedded->pcm, embedded->format, marked.string());
                    ASSERT_TRUE(saved.ok()) << what << ": " << saved.error();

                    test::RecordedConsole log;
                    // The same watermark file is passed in again, because extraction takes it as
                    // an input beside the marked file and the cover. The delay is not passed: the
                    // mark has to be found from the audio and equal the embedded d.
                    auto got = extractWatermark(mp3, marked, cover.file, wmFile, &log);
                    ASSERT_TRUE(got.ok()) << what << ": " << got.error();
                    EXPECT_EQ(got->bytes, payload) << what;
                    EXPECT_EQ(got->mark, embedded->delay.d) << what;
                    EXPECT_EQ(got->isText(), text) << what;
                    EXPECT_EQ(log.text(), "Mark = " + std::to_string(embedded->delay.d) + "\n") << what;
                }
            }
        }
    }
}

TEST(EchoRoundTrip, EmbeddingReportsTheSnrOfTheMarkedPcm) {
    test::TempDir dir;
    const fs::path cover = test::makeMp3(dir.path(), "cover.mp3", 48000, 1, 1.0);
    ManipulasiMP3 mp3;
    // Decoded separately from the embedding, as an unmarked baseline for a second SNR computed
    // over the whole buffers.
    auto original = mp3.BacaMP32(cover);
    ASSERT_TRUE(original.ok());
    auto embedded = embedWatermark(mp3, cover, kTinyGif, 0.8, 1000);
    ASSERT_TRUE(embedded.ok()) << embedded.error();
    EXPECT_EQ(embedded->pcm.size(), original->size());
    const double full = snrDb(*original, embedded->pcm);
    EXPECT_NEAR(embedded->snrDb, full, 1e-9);
    // Above 20 dB the change carries less than a hundredth of the signal's power. The upper bound
    // rules out the infinite value that unchanged PCM would give.
    EXPECT_GT(full, 20.0);
    EXPECT_LT(full, 200.0);
    EXPECT_NE(embedded->pcm, *original);
}

TEST(EchoRoundTrip, SnrOfEqualPcmIsInfinite) {
    const PcmBytes same = {1, 2, 3, 4};
    // Equal buffers have no noise power to divide by. The check accepts an infinity and would fail
    // on NaN or a large finite number.
    EXPECT_TRUE(std::isinf(snrDb(same, same)));
}

TEST(EchoRoundTrip, PayloadThatDoesNotFitIsRefused) {
    // Mostly silence: the walk starts where the sound starts, near the end.
    test::TempDir dir;
    // Two channels of two bytes at 22050 Hz make 88,200 bytes, one second of silence.
    PcmBytes pcm(2 * 2 * 22050, 0);
    // The sound lasts 0.02 s, 441 frames or 1,764 bytes. The payload of 40 bytes is 320 bits, and
    // at d = 22 these need about 7,040 bytes after the start of the sound.
    const PcmBytes tail = test::sinePcm(22050, 2, 0.02);
    pcm.insert(pcm.end(), tail.begin(), tail.end());
    test::writeMp3(dir / "quiet.mp3", pcm, 22050, 2);

    ManipulasiMP3 mp3;
    auto r = embedWatermark(mp3, dir / "quiet.mp3", std::vector<uint8_t>(40, 'x'), 0.5, 1000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.kind(), ErrorKind::Watermark);
    EXPECT_NE(r.error().find("does not fit"), std::string::npos) << r.error();

    // A cover that cannot be read has its own error kind, so callers can tell it from a payload
    // that is too large.
    auto missing = embedWatermark(mp3, dir / "missing.mp3", kTinyGif, 0.5, 1000);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.kind(), ErrorKind::ReadAudio);
}

TEST(EchoRoundTrip, ExtractionReportsWhichStepFailed) {
    test::TempDir dir;
    const fs::path cover = test::makeMp3(dir.path(), "cover.mp3", 22050, 1, 0.5);
    test::writeBytes(dir / "w.gif", kTinyGif);
    ManipulasiMP3 mp3;

    // No companion WAVE beside the "marked" file: it cannot be read (the facade says first that it is
    // missing).
    auto noCompanion = extractWatermark(mp3, cover, cover, dir / "w.gif", nullptr);
    ASSERT_FALSE(noCompanion.ok());
    EXPECT_EQ(noCompanion.kind(), ErrorKind::ReadAudio);

    // A companion holding the unmarked PCM: the streams never differ.
    auto pcm = mp3.BacaMP32(cover);
    ASSERT_TRUE(pcm.ok());
    // Only plain.wav is written. The calls below name plain.mp3, which does not exist, and still
    // get past reading the marked audio, because extraction takes it from the companion WAVE.
    test::writeWav(dir / "plain.wav", *pcm, 22050, 1);
    auto same = extractWatermark(mp3, dir / "plain.mp3", cover, dir / "w.gif", nullptr);
    ASSERT_FALSE(same.ok());
    EXPECT_EQ(same.kind(), ErrorKind::Watermark);
    EXPECT_NE(same.error().find("does not differ"), std::string::npos) << same.error();

    // The streams are still equal here, so Input instead of Watermark shows that the missing
    // watermark file is reported ahead of the comparison.
    auto noWatermark = extractWatermark(mp3, dir / "plain.mp3", cover, dir / "none.gif", nullptr);
    ASSERT_FALSE(noWatermark.ok());
    EXPECT_EQ(noWatermark.kind(), ErrorKind::Input);

    // An original that is not audio: the read failure itself.
    auto notAudio = extractWatermark(mp3, dir / "plain.mp3", dir / "w.gif", dir / "w.gif", nullptr);
    ASSERT_FALSE(notAudio.ok());
    EXPECT_EQ(notAudio.kind(), ErrorKind::ReadAudio);
}

namespace {

// The first distance from the walk's start to a changed byte, then between changed bytes, of at most 50:
// what the detector once took for the delay.
std::size_t firstGap(std::span<const int8_t> original, std::span<const int8_t> marked) {
    // Finds the first nonzero original byte, where the walk starts. If all bytes are zero, s ends
    // at the size, the loop below does not run and the result is 0.
    std::size_t s = 0;
    while (s < original.size() && original[s] == 0) ++s;
    // k begins at the walk's start, which need not be a changed byte. With s = 100, d = 4 and the
    // first change at 124, the result is 24, not 4. The marked buffer must be at least as long as
    // the original.
    for (std::size_t k = s, j = s + 1; j < original.size(); ++j) {
        if (marked[j] == original[j]) continue;
        // A longer distance is not accepted as a gap; counting starts again from this changed
        // byte.
        if (j - k <= 50) return j - k;
        k = j;
    }
    // No two neighbouring changes were within 50 bytes, or nothing changed.
    return 0;
}

}  // namespace

// Covers that start quietly: the walk skips original bytes of 0, and at alpha 0.3 the echo of a small byte
// is often the byte already there, so lattice points show no change and the first gap is a multiple of
// the delay. The result must still be exact.
TEST(EchoRoundTrip, QuietStartsGiveTheExactWatermark) {
    test::TempDir dir;
    const std::string text = "quiet start, 128";  // 16 bytes
    test::writeBytes(dir / "w.txt", {text.begin(), text.end()});
    struct Case {
        int rate, channels, delay;
        uint32_t seed;
    } cases[] = {{8000, 1, 500, 1},  {8000, 1, 700, 2},   {8000, 2, 1000, 3}, {22050, 1, 500, 4},
                 {22050, 2, 800, 5}, {22050, 1, 1000, 6}, {44100, 1, 500, 7}, {44100, 2, 500, 8}};
    int hidden = 0;
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " +
                                 std::to_string(c.delay) + " us";
        // The first 0.3 s is noise of about two 16-bit steps, so many bytes are 0 or very small.
        // The louder sine after it gives the walk enough usable positions for all 128 bits.
        PcmBytes pcm = test::noisePcm(c.rate, c.channels, 0.3, 2.0 / 32768, c.seed);
        const PcmBytes sound = test::sinePcm(c.rate, c.channels, 2.0, 330.0, 0.3);
        pcm.insert(pcm.end(), sound.begin(), sound.end());
        // The seed also names the files, so each case needs a different one.
        const fs::path cover = dir / ("cover-" + std::to_string(c.seed) + ".mp3");
        test::writeMp3(cover, pcm, c.rate, c.channels);

        ManipulasiMP3 mp3;
        auto original = mp3.BacaMP32(cover);
        ASSERT_TRUE(original.ok()) << what;
        auto embedded =
            embedWatermark(mp3, cover, std::vector<uint8_t>(text.begin(), text.end()), 0.3, c.delay);
        ASSERT_TRUE(embedded.ok()) << what << ": " << embedded.error();
        const int d = embedded->delay.d;
        // With 2 * d within 50, a gap caused by one hidden point is still one that firstGap can
        // return. The largest d here is 22, which gives 44.
        ASSERT_LE(2 * d, 50) << what;
        const std::size_t gap = firstGap(*original, embedded->pcm);
        // Counts the covers whose first gap is not the delay itself; the comparison adds 0 or 1.
        hidden += gap != static_cast<std::size_t>(d);
        const fs::path marked = dir / ("marked-" + std::to_string(c.seed) + ".mp3");
        ASSERT_TRUE(mp3.Save(embedded->pcm, embedded->format, marked.string()).ok()) << what;

        test::RecordedConsole log;
        auto got = extractWatermark(mp3, marked, cover, dir / "w.txt", &log);
        ASSERT_TRUE(got.ok()) << what << " (first gap " << gap << ", d " << d << "): " << got.error();
        EXPECT_EQ(got->mark, d) << what;
        EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), text) << what;
        EXPECT_TRUE(got->verdict.matches()) << what;
    }
    // These covers give first gaps of 24, 15, 32, 33, 34 and 44 for delays of 4, 5, 8, 11, 17 and 22.
    EXPECT_GE(hidden, 6) << "the covers must hide the first lattice points";
}
