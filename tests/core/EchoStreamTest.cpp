// The streaming pipelines against the whole-file ones: the same bytes in both files, the same results,
// and nothing left behind when a stage fails or the task is cancelled.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ManipulasiMP3.h"
#include "codec/LameEncoder.h"
#include "codec/WaveFile.h"
#include "support/TestSupport.h"
#include "watermark/echo/EchoEmbedding.h"
#include "watermark/echo/EchoStream.h"
#include "watermark/shared/WatermarkPayload.h"

using namespace sonavell;
namespace fs = std::filesystem;

namespace {

// Bytes with runs of zeros, so walk positions are skipped and the walk starts late.
PcmBytes patterned(std::size_t n, uint32_t seed) {
    // The same seed gives the same bytes on each run, so a failing piece size can be reproduced.
    PcmBytes b(n);
    uint32_t x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top three bits decide: 0 or 1 of 8 values, about a quarter of the bytes, become 0.
        // Any other byte has x >> 24 of at least 64, so it is never 0 by accident, and values from
        // 128 up turn negative in the cast.
        b[i] = (x >> 29) < 2 ? int8_t{0} : static_cast<int8_t>(x >> 24);
    }
    // At least 37 leading zeros keep the walk from starting at byte 0, and with small pieces whole
    // pieces pass before it starts. The min keeps a buffer shorter than 37 in bounds.
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 37); ++i) b[i] = 0;
    return b;
}

// The parities of i * 7 and i / 3 combine to the repeating pattern 0, 1, 0: i = 3 gives 21 + 1 =
// 22, so 0, and i = 4 gives 28 + 1 = 29, so 1. Both bit values turn up within any three bits.
std::vector<int> someBits(std::size_t n) {
    std::vector<int> bits(n);
    for (std::size_t i = 0; i < n; ++i) bits[i] = (i * 7 + i / 3) % 2;
    return bits;
}

// Feeds the buffer in order and in place, the last piece being whatever remains. A refusal from
// start and one from finish reach the caller the same way. The piece must be above 0, or the loop
// would not advance; with write false the callers expect the buffer back unchanged.
Result<EmbedReport> walkInPieces(PcmBytes& pcm, std::span<const int> bits, double alpha, int d,
                                 std::size_t piece, bool write = true) {
    auto walk = EchoWalk::start(bits, alpha, d, write);
    if (!walk) return walk.failure();
    for (std::size_t at = 0; at < pcm.size(); at += piece)
        walk->feed(std::span<int8_t>(pcm).subspan(at, std::min(piece, pcm.size() - at)));
    return walk->finish();
}

// Files in a folder besides the ones named.
std::vector<std::string> othersIn(const fs::path& dir, const std::vector<std::string>& known) {
    std::vector<std::string> names;
    // Looks at this one folder, not below it. The order of entries is unspecified, which does no
    // harm because the callers compare the result with an empty list; when that fails, the printed
    // names show what was left.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) names.push_back(name);
    }
    return names;
}

}  // namespace

TEST(EchoWalk, PiecesOfAnySizeWriteWhatKykDiBukuWrites) {
    for (const int d : {4, 22, 44}) {
        const PcmBytes source = patterned(3000, static_cast<uint32_t>(d));
        // Asks for a bit at only half of the steps of d: at d = 4 there are 750 steps and 375
        // bits. That leaves room for the late start and for the quarter or so of positions skipped
        // as zero.
        const std::vector<int> bits = someBits(source.size() / static_cast<std::size_t>(d) / 2);
        for (const double alpha : kAlphaPresets) {
            // KykDiBuku writes into the buffer it is given, so the reference and each streamed run
            // need their own copy of the source.
            PcmBytes whole = source;
            auto expected = KykDiBuku(whole, bits, alpha, d);
            ASSERT_TRUE(expected.ok()) << expected.error();
            // Sizes around d put a byte and its echo in the same piece, in neighbouring ones or
            // several pieces apart. Size 1 separates them by d pieces, and source.size() is the
            // whole buffer in one call.
            for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, static_cast<std::size_t>(d - 1),
                                            static_cast<std::size_t>(d), static_cast<std::size_t>(d + 1),
                                            std::size_t{1000}, source.size()}) {
                SCOPED_TRACE("d " + std::to_string(d) + ", alpha " + std::to_string(alpha) + ", piece " +
                             std::to_string(piece));
                PcmBytes streamed = source;
                auto got = walkInPieces(streamed, bits, alpha, d, piece);
                ASSERT_TRUE(got.ok()) << got.error();
                EXPECT_EQ(streamed, whole);
                EXPECT_EQ(got->start, expected->start);
                EXPECT_EQ(got->bitsWritten, expected->bitsWritten);
                EXPECT_EQ(got->lastWritten, expected->lastWritten);

                // A walk with write false must succeed on the same input and leave each byte as it
                // was.
                PcmBytes untouched = source;
                ASSERT_TRUE(walkInPieces(untouched, bits, alpha, d, piece, false).ok());
                EXPECT_EQ(untouched, source);
            }
        }
    }
}

TEST(EchoWalk, RefusesWithKykDiBukusMessages) {
    // For the first case, 500 / 22 gives 22 bits, which span 22 * 22 = 484 bytes. From byte 0 they
    // would fit in 500, but the walk cannot start before byte 37, and 37 + 484 = 521 is past the
    // end.
    const PcmBytes source = patterned(500, 9);
    PcmBytes loud(100, 5);  // walk positions 0, 10, ..., 90: the echo of an eleventh bit would be at 100
    PcmBytes quietEnd = loud;
    // Positions 0, 10, 20, 30 and 40 remain usable, five for the six bits asked for in that case.
    std::fill(quietEnd.begin() + 50, quietEnd.end(), 0);  // positions 50 on are skipped
    struct Case {
        const char* what;
        PcmBytes pcm;
        std::size_t bits;
        int d;
    } cases[] = {
        {"walk just past the end", source, 500 / 22, 22},
        {"far too many bits", source, 400, 22},
        {"all zero", PcmBytes(300, 0), 3, 22},
        {"the last echo one byte past the end", loud, 10, 10},
        {"zeros after the last usable position", quietEnd, 6, 10},
        {"a delay below one byte", source, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> bits = someBits(c.bits);
        PcmBytes whole = c.pcm;
        auto expected = KykDiBuku(whole, bits, 0.5, c.d);
        // The whole-file function must refuse too, otherwise there is no message to compare with.
        ASSERT_FALSE(expected.ok());
        // A piece of 5 is shorter than both nonzero delays used here, so a refusal may not depend
        // on seeing a byte and its echo together.
        for (const std::size_t piece : {std::size_t{5}, std::size_t{64}, c.pcm.size()}) {
            PcmBytes streamed = c.pcm;
            auto got = walkInPieces(streamed, bits, 0.5, c.d, piece, false);
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), expected.error());
        }
    }
}

// The whole-file reference: the cover decoded whole, KykDiBuku, then both files written whole by the codec
// adapters. The streaming pipeline must give the same bytes, piece size whatever.
TEST(EchoStream, EmbedWritesTheWholeFileBytesForAnyPieceSize) {
    test::TempDir dir;
    struct Cover {
        int rate, channels;
        int delay;
        double alpha;
    } covers[] = {{8000, 1, 600, 0.3}, {22050, 2, 900, 0.8}, {44100, 2, 500, 0.5}, {48000, 1, 1000, 0.5}};
    for (const auto& c : covers) {
        const std::string name = std::to_string(c.rate) + "-" + std::to_string(c.channels);
        const fs::path cover = test::makeMp3(dir.path(), name + ".mp3", c.rate, c.channels, 1.2);
        // The payload grows with the rate, from 20 bytes at 8000 Hz to 120 at 48000 Hz, which is
        // 160 to 960 bits.
        const std::vector<uint8_t> payload(static_cast<std::size_t>(c.rate) / 400, 0xA5);

        ManipulasiMP3 mp3;
        auto pcm = mp3.BacaMP32(cover);
        ASSERT_TRUE(pcm.ok()) << pcm.error();
        const int d = MakeDelay(c.delay, c.rate).d;
        const std::vector<int> bits = payloadBits(payload);
        // Marks the decoded PCM in place, so both reference files below are written from the
        // marked bytes.
        ASSERT_TRUE(KykDiBuku(*pcm, bits, c.alpha, d).ok());
        ASSERT_TRUE(writeWaveFile(dir / (name + "-ref.wav"), *pcm, c.rate, c.channels).ok());
        auto encoder = LameEncoder::create(c.rate, c.channels);
        ASSERT_TRUE(encoder.ok());
        ASSERT_TRUE((*encoder)->writeFile(dir / (name + "-ref.mp3"), *pcm).ok());
        const auto refMp3 = test::readBytes(dir / (name + "-ref.mp3"));
        const auto refWav = test::readBytes(dir / (name + "-ref.wav"));

        // The odd sizes 3 and 4097 cut through 16-bit samples and stereo frames. 1 << 20 is larger
        // than any of these covers decoded: 1.2 s of 44100 Hz stereo is about 212,000 bytes, so
        // that run is a single piece.
        for (const std::size_t piece : {std::size_t{3}, std::size_t{4096 + 1}, std::size_t{1} << 20}) {
            SCOPED_TRACE(name + ", piece " + std::to_string(piece));
            const std::string output = (dir / (name + "-" + std::to_string(piece) + ".mp3")).string();
            StreamOptions options;
            options.pieceBytes = piece;
            auto got = embedWatermarkToFile(mp3, cover, payload, c.alpha, c.delay, output, options);
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got->report.bitsWritten, bits.size());
            EXPECT_EQ(got->delay.d, d);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files.
            EXPECT_TRUE(test::readBytes(output) == refMp3);
            EXPECT_TRUE(test::readBytes(ManipulasiMP3::companionPath(output)) == refWav);
            EXPECT_EQ(got->mp3Bytes, static_cast<std::int64_t>(refMp3.size()));
        }
    }
}

TEST(EchoStream, EmbedMatchesTheWindowsPathIncludingItsConsoleAndSnr) {
    test::TempDir dir;
    const fs::path cover = test::makeMp3(dir.path(), "cover.mp3", 44100, 2, 1.0);
    const std::vector<uint8_t> payload(100, 0x3C);
    test::RecordedConsole wholeOut;
    ManipulasiMP3 whole(&wholeOut);
    auto embedded = embedWatermark(whole, cover, payload, 0.8, 700);
    ASSERT_TRUE(embedded.ok());
    ASSERT_TRUE(whole.Save(embedded->pcm, embedded->format, (dir / "whole.mp3").string()).ok());

    test::RecordedConsole streamOut;
    ManipulasiMP3 streaming(&streamOut);
    auto got = embedWatermarkToFile(streaming, cover, payload, 0.8, 700, (dir / "stream.mp3").string());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(test::readBytes(dir / "stream.mp3") == test::readBytes(dir / "whole.mp3"));
    EXPECT_TRUE(test::readBytes(dir / "stream.wav") == test::readBytes(dir / "whole.wav"));
    std::vector<std::string> expected = wholeOut.out;
    // The size is asserted before the third line is indexed. That line names the output file, the
    // one expected difference between the two consoles, so the name is swapped before comparing.
    ASSERT_EQ(expected.size(), 3u);
    expected[2].replace(expected[2].find("whole.mp3"), 9, "stream.mp3");
    EXPECT_EQ(streamOut.out, expected);
    EXPECT_TRUE(streamOut.err.empty());
    EXPECT_NEAR(got->snrDb, embedded->snrDb, 1e-9);
    EXPECT_EQ(got->report.start, embedded->report.start);
    EXPECT_EQ(streaming.getAudioFormat(), whole.getAudioFormat());
}

TEST(EchoStream, RefusalFailureAndCancelLeaveNoFile) {
    test::TempDir dir;
    const fs::path cover = test::makeMp3(dir.path(), "cover.mp3", 44100, 2, 2.0);
    // The output path already holds a file. A run that fails must leave these three bytes as they
    // were, not just avoid adding new files.
    test::writeBytes(dir / "old.mp3", {1, 2, 3});
    const std::vector<std::string> before = {"cover.mp3", "old.mp3"};
    const std::string output = (dir / "old.mp3").string();
    std::atomic<bool> cancel{false};

    struct Case {
        const char* what;
        std::size_t payload;
        SaveHooks hooks;
        ErrorKind kind;
        const char* message;
    } cases[] = {
        {"payload that does not fit", 100000, {}, ErrorKind::Watermark, "does not fit"},
        {"encoder failing mid-stream",
         40,
         {[](std::size_t slice) {
             // Letting the slices below 3 through makes the failure come after encoding has begun,
             // when there is partial output to remove.
             return slice < 3 ? Status::success() : Status(fail("injected encoder fault"));
         }},
         ErrorKind::Output,
         "injected encoder fault"},
        {"cancel from the encoder's thread",
         40,
         {[&cancel](std::size_t slice) {
             // The hook only sets the flag and still reports success, so the Cancelled result has
             // to come from the pipeline noticing the flag. It is atomic because another thread
             // sets it.
             if (slice == 2) cancel = true;
             return Status::success();
         }},
         ErrorKind::Cancelled,
         "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one flag, so a cancel left set by one would stop the next.
        cancel = false;
        ManipulasiMP3 mp3;
        StreamOptions options;
        // Two seconds of 44100 Hz stereo are about 352,800 bytes, or some 86 pieces of 4096, so a
        // fault or cancel can land between pieces.
        options.pieceBytes = 4096;
        options.saveHooks = c.hooks;
        TaskControl control;
        control.cancel = &cancel;
        // 100000 payload bytes are 800,000 bits, more than the cover has PCM bytes, while 40 bytes
        // are 320 bits and fit easily.
        auto got = embedWatermarkToFile(mp3, cover, std::vector<uint8_t>(c.payload, 'w'), 0.5, 800, output,
                                        options, control);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.kind(), c.kind);
        EXPECT_NE(got.error().find(c.message), std::string::npos) << got.error();
        EXPECT_EQ(othersIn(dir.path(), before), std::vector<std::string>{});
        EXPECT_EQ(test::readBytes(dir / "old.mp3"), (std::vector<uint8_t>{1, 2, 3}));
    }

    // The same refusal as the whole-file path.
    ManipulasiMP3 mp3;
    auto whole = embedWatermark(mp3, cover, std::vector<uint8_t>(100000, 'w'), 0.5, 800);
    auto streamed = embedWatermarkToFile(mp3, cover, std::vector<uint8_t>(100000, 'w'), 0.5, 800, output);
    ASSERT_FALSE(whole.ok());
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error(), whole.error());
}

TEST(EchoStream, FullDiskMidStreamLeavesNoFile) {
    test::TempDir dir;
    const fs::path cover = test::makeMp3(dir.path(), "cover.mp3", 44100, 2, 2.0);
    test::RecordedConsole console;
    ManipulasiMP3 mp3(&console);
    // A file size limit stands in for a full disk: writes past 100 KB fail as they would on one.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write return an error that the pipeline can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Starting from the old limits keeps rlim_max, so the soft limit can be raised again
    // afterwards.
    rlimit small = old;
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto got = embedWatermarkToFile(mp3, cover, std::vector<uint8_t>(40, 'w'), 0.5, 800,
                                    (dir / "marked.mp3").string());
    // Both settings belong to the whole process and are restored before the first assertion on the
    // result, since a failing ASSERT returns at once and would leave later tests under the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.kind(), ErrorKind::Output);
    printFailure(console, got.failure());
    EXPECT_EQ(console.out.back(), "Error: " + got.error());
    // Covers marked.mp3, its companion WAVE and any temporary file alike.
    EXPECT_EQ(othersIn(dir.path(), {"cover.mp3"}), std::vector<std::string>{});
}
