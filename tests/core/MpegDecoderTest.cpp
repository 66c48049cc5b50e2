// The MPEG decoder (libmpg123): every rate LAME writes, the conformance streams, frame recognition and
// damaged streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec/LameEncoder.h"
#include "codec/MpegDecoder.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

using test::TempDir;

PcmBytes decodeAll(MpegDecoder& d) {
    PcmBytes pcm;
    uint8_t buf[4096];
    for (;;) {
        auto n = d.read(buf);
        EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error());
        if (!n || *n == 0) return pcm;
        pcm.insert(pcm.end(), reinterpret_cast<int8_t*>(buf), reinterpret_cast<int8_t*>(buf) + *n);
    }
}

PcmBytes decodeFile(const std::filesystem::path& file) {
    auto d = MpegDecoder::open(file);
    if (!d) {
        ADD_FAILURE() << d.error();
        return {};
    }
    return decodeAll(**d);
}

uint64_t fnv1a(std::span<const int8_t> bytes) {
    uint64_t h = 1469598103934665603ull;
    for (int8_t b : bytes) {
        h ^= static_cast<uint8_t>(b);
        h *= 1099511628211ull;
    }
    return h;
}

// Highest normalised correlation of a window of `in` (channel ci) with `out` (channel co) over the delays
// a codec may add; near 1 when `out` carries that channel's signal.
double bestCorrelation(const PcmBytes& in, int ci, const PcmBytes& out, int co, int channels) {
    const std::size_t start = 1000, window = 2000, maxDelay = 2400;
    const std::size_t outFrames = out.size() / (2 * static_cast<std::size_t>(channels));
    double best = 0;
    for (std::size_t delay = 0; delay <= maxDelay && start + delay + window <= outFrames; ++delay) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            const double x = test::sampleAt(in, channels, i, ci);
            const double y = test::sampleAt(out, channels, i + delay, co);
            xy += x * y, xx += x * x, yy += y * y;
        }
        if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

// Every rate LAME takes, mono and stereo: MPEG-1 at 32..48 kHz, MPEG-2 at 16..24 kHz, MPEG-2.5 below.
TEST(MpegDecoder, EncodesAndDecodesEveryRateAndChannelCount) {
    TempDir dir;
    for (int rate : LameEncoder::kRates) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch");
            const PcmBytes in = test::sinePcm(rate, channels, 0.5, 440.0, 0.5);
            const auto file = dir / ("s" + std::to_string(rate) + "-" + std::to_string(channels) + ".mp3");
            test::writeMp3(file, in, rate, channels);

            auto d = MpegDecoder::open(file);
            ASSERT_TRUE(d.ok()) << d.error();
            const std::string version = rate >= 32000 ? "MPEG1" : rate >= 16000 ? "MPEG2" : "MPEG2DOT5";
            EXPECT_EQ((*d)->info().encoding, version + "L3");
            EXPECT_EQ((*d)->info().rate, rate);
            EXPECT_EQ((*d)->info().channels, channels);
            EXPECT_EQ((*d)->pcmFormat(), PcmFormat::pcm16(static_cast<float>(rate), channels));

            const PcmBytes out = decodeAll(**d);
            const std::size_t frameSize = 2 * static_cast<std::size_t>(channels);
            ASSERT_EQ(out.size() % frameSize, 0u);
            // Gapless decoding keeps the length within a few codec frames of the input.
            EXPECT_NEAR(static_cast<double>(out.size() / frameSize),
                        static_cast<double>(in.size() / frameSize), 3 * 1152.0);
            EXPECT_GT(bestCorrelation(in, 0, out, 0, channels), 0.95);
            if (channels == 2) {
                EXPECT_GT(bestCorrelation(in, 1, out, 1, channels), 0.95);
                EXPECT_LT(bestCorrelation(in, 0, out, 1, channels), 0.5);  // channels not swapped or mixed
            }
        }
    }
}

// Layer I and II come from the conformance streams; their decoded bytes are fixed by the standard's
// reference decoder up to rounding, and by this decoder exactly.
TEST(MpegDecoder, DecodesLayerIAndIIConformanceStreamsRepeatably) {
    struct Case {
        const char* file;
        const char* encoding;
        long rate;
        int channels;
        std::size_t bytes;
        uint64_t fnv;  // FNV-1a of the decoded bytes, as decoded by libmpg123's generic synthesis
    };
    const Case cases[] = {
        {"l1-fl4.bit", "MPEG1L1", 32000, 1, 37632, 0x4440014a95e58e15ull},
        {"l2-fl13.bit", "MPEG1L2", 32000, 1, 112896, 0x1f8bd9629b380de5ull},
        {"lame-q5-44100-stereo.mp3", "MPEG1L3", 44100, 2, 44100, 0x5c01fd98474f909eull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = std::filesystem::path(SONAVELL_TEST_DATA) / c.file;
        auto d = MpegDecoder::open(path);
        ASSERT_TRUE(d.ok()) << d.error();
        EXPECT_EQ((*d)->info().encoding, c.encoding);
        EXPECT_EQ((*d)->info().rate, c.rate);
        EXPECT_EQ((*d)->info().channels, c.channels);
        const PcmBytes pcm = decodeAll(**d);
        EXPECT_EQ(pcm.size(), c.bytes);
        EXPECT_EQ(fnv1a(pcm), c.fnv);
        EXPECT_EQ(decodeFile(path), pcm);  // twice, the same
    }
}

TEST(MpegDecoder, MemoryAndFileDecodingAgree) {
    const auto path = std::filesystem::path(SONAVELL_TEST_DATA) / "lame-q5-44100-stereo.mp3";
    const std::vector<uint8_t> bytes = test::readBytes(path);
    auto d = MpegDecoder::openBytes(bytes);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(decodeAll(**d), decodeFile(path));
}

TEST(MpegDecoder, FrameHeaderRecognition) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool header;
    };
    const Case cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, true},   // MPEG-1 Layer III 44.1 kHz
        {{0xFF, 0xF3, 0x48, 0xC4}, true},   // MPEG-2 Layer III 22.05 kHz mono
        {{0xFF, 0xE3, 0x48, 0xC4}, true},   // MPEG-2.5 Layer III
        {{0xFF, 0xEB, 0x90, 0x64}, false},  // version 01 is reserved
        {{0xFF, 0xF9, 0x90, 0x64}, false},  // layer 00 is reserved
        {{0xFF, 0xFB, 0x9C, 0x64}, false},  // sample-rate index 3
        {{0xFF, 0xDB, 0x90, 0x64}, false},  // only 10 sync bits
        {{0xFF, 0xFB, 0x90}, false},        // too short
    };
    for (const Case& c : cases) EXPECT_EQ(isMpegFrameHeader(c.bytes), c.header) << int(c.bytes[1]);

    const uint8_t v4[] = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x02, 0x01};  // 257-byte body plus footer
    EXPECT_EQ(id3v2TagSize(v4), 10u + 257u + 10u);
    const uint8_t notSyncSafe[] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0};
    EXPECT_EQ(id3v2TagSize(notSyncSafe), 0u);
}

std::vector<uint8_t> id3Tag(std::size_t body, std::size_t claimed) {
    std::vector<uint8_t> tag = {'I',
                                'D',
                                '3',
                                3,
                                0,
                                0,
                                static_cast<uint8_t>(claimed >> 21 & 0x7F),
                                static_cast<uint8_t>(claimed >> 14 & 0x7F),
                                static_cast<uint8_t>(claimed >> 7 & 0x7F),
                                static_cast<uint8_t>(claimed & 0x7F)};
    tag.resize(10 + body, 0);
    return tag;
}

TEST(MpegDecoder, RecognitionAtTheStartOrWhereTheFollowingFramesConfirmIt) {
    TempDir dir;
    const auto mp3Path = test::makeMp3(dir.path(), "s.mp3", 22050, 1, 0.3);
    const std::vector<uint8_t> mp3 = test::readBytes(mp3Path);
    const PcmBytes plain = decodeFile(mp3Path);
    auto concat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint8_t> text(2000, 'x');
    // Junk that holds one frame header (the stream's own) that no further header follows.
    std::vector<uint8_t> junk;
    for (uint32_t i = 0, x = 7; i < 600; ++i)
        junk.push_back(static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24));
    std::copy(mp3.begin(), mp3.begin() + 4, junk.begin() + 300);
    const std::vector<uint8_t> zeros(3000, 0);
    const std::string noRun = "no frame header at byte 0, and no run of frames in its first 64 KiB";
    const std::string tagNoRun =
        "no frame header right after its ID3v2 tag, and no run of frames in the 64 KiB after it";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string refusal;  // empty: accepted and decodes like the plain file
    };
    const Case cases[] = {
        {"tagged.mp3", concat(id3Tag(300, 300), mp3), ""},
        {"tag-then-zero-padding.mp3", concat(concat(id3Tag(300, 300), zeros), mp3), ""},
        {"zeros-then-mp3.mp3", concat({0, 0, 0, 0}, mp3), ""},
        {"junk-then-mp3.mp3", concat(junk, mp3), ""},
        {"tag-junk-then-mp3.mp3", concat(concat(id3Tag(300, 300), junk), mp3), ""},
        {"text.mp3", text, noRun},
        {"empty.mp3", {}, noRun},
        {"junk-with-one-header.mp3", concat(junk, text), noRun},
        {"junk-past-the-bound.mp3", concat(std::vector<uint8_t>(65 * 1024, 'j'), mp3), noRun},
        {"tag-then-text.mp3", concat(id3Tag(300, 300), text), tagNoRun},
        {"tag-padding-then-junk.mp3", concat(concat(id3Tag(300, 300), zeros), junk), tagNoRun},
        {"tag-past-end.mp3", concat(id3Tag(300, 1u << 20), mp3),
         "its ID3v2 tag runs past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeBytes(dir / c.name, c.bytes);
        auto d = MpegDecoder::open(dir / c.name);
        auto m = MpegDecoder::openBytes(c.bytes);
        if (c.refusal.empty()) {
            ASSERT_TRUE(d.ok()) << d.error();
            EXPECT_EQ(decodeAll(**d), plain);
            ASSERT_TRUE(m.ok()) << m.error();
            EXPECT_EQ(decodeAll(**m), plain);
            continue;
        }
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(d.error(), (dir / c.name).string() + ": not an MPEG audio file (" + c.refusal + ")");
        EXPECT_FALSE(m.ok());
    }
    auto missing = MpegDecoder::open(dir / "missing.mp3");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("missing.mp3"), std::string::npos);
    auto folder = MpegDecoder::open(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_NE(folder.error().find("folder"), std::string::npos);
}

TEST(MpegDecoder, DamagedStreamsDecodeWhatTheyHold) {
    TempDir dir;
    const auto path = test::makeMp3(dir.path(), "s.mp3", 44100, 2, 1.0);
    const std::vector<uint8_t> mp3 = test::readBytes(path);
    const PcmBytes full = decodeFile(path);
    ASSERT_FALSE(full.empty());

    // Cut mid-frame: the frames before the cut decode as before.
    test::writeBytes(dir / "cut.mp3", std::vector<uint8_t>(mp3.begin(), mp3.begin() + mp3.size() / 2 + 77));
    const PcmBytes cut = decodeFile(dir / "cut.mp3");
    ASSERT_GT(cut.size(), 0u);
    ASSERT_LT(cut.size(), full.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), full.begin()));

    // Junk after the last frame ends the stream, it does not fail it.
    std::vector<uint8_t> junk = mp3;
    for (int i = 0; i < 5000; ++i) junk.push_back(static_cast<uint8_t>(i * 37 + 11));
    test::writeBytes(dir / "junk.mp3", junk);
    EXPECT_EQ(decodeFile(dir / "junk.mp3"), full);

    // A stream that holds no audio frames (LAME's output for no samples) decodes to nothing.
    test::writeMp3(dir / "none.mp3", {}, 44100, 2);
    auto none = MpegDecoder::open(dir / "none.mp3");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(decodeAll(**none).empty());
}

}  // namespace
}  // namespace sonavell
