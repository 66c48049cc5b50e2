// Fingerprints through Chromaprint: made in pieces as of the whole audio, a re-encoded copy close to its
// original and other audio far from it, the bit-error rate over the overlap alone, and every file that gives
// no fingerprint refused with its name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/Fingerprint.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;

// Views the bytes as 16-bit samples in the machine's byte order. Nothing is copied, so pcm must
// outlive the span; an odd last byte would be left out.
std::span<const std::int16_t> samples(const PcmBytes& pcm) {
    return {reinterpret_cast<const std::int16_t*>(pcm.data()), pcm.size() / 2};
}

TEST(Fingerprint, InPiecesAsOfTheWholeAudio) {
    test::TempDir dir;
    struct Case {
        const char* name;
        int rate, channels;
        bool wave;
    };
    for (const Case& c : {Case{"stereo.mp3", 44100, 2, false}, Case{"mono.mp3", 22050, 1, false},
                          Case{"stereo.wav", 44100, 2, true}, Case{"mono.wav", 11025, 1, true}}) {
        const PcmBytes pcm = test::musicPcm(c.rate, c.channels, 7.3, 5);
        const fs::path file = dir / c.name;
        if (c.wave)
            test::writeWav(file, pcm, c.rate, c.channels);
        else
            test::writeMp3(file, pcm, c.rate, c.channels);
        // MP3 is lossy, so the expected items come from the decoded file, not from the generated
        // samples; the WAV case uses those samples directly.
        const PcmBytes whole = c.wave ? pcm : test::toPcm(test::decodeAll(file));
        auto expected =
            fingerprintPcm(std::span(reinterpret_cast<const std::int16_t*>(whole.data()), whole.size() / 2),
                           c.rate, c.channels);
        ASSERT_TRUE(expected) << expected.error();
        auto got = fingerprintFile(file);
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(got->items, *expected) << c.name;
        EXPECT_EQ(got->format, c.wave ? "WAVE" : "MPEG audio") << c.name;
        // Two bytes per sample, times channels, times rate: 176400 bytes of 44100 Hz stereo make
        // 176400 / (2 * 2 * 44100) = 1 second.
        EXPECT_NEAR(got->seconds, static_cast<double>(whole.size()) / (2.0 * c.channels * c.rate), 1e-9)
            << c.name;
    }
}

// What the catalogue's threshold rests on: a copy through MP3 stays well under it at its own alignment,
// other music and the same music a few items off sit near one half.
TEST(Fingerprint, ACopyIsCloseToItsOriginalAndOtherAudioIsNot) {
    test::TempDir dir;
    const PcmBytes song = test::musicPcm(22050, 1, 12.0, 7);
    auto original = fingerprintPcm(samples(song), 22050, 1);
    ASSERT_TRUE(original) << original.error();
    test::writeMp3(dir / "copy.mp3", song, 22050, 1);
    auto copy = fingerprintFile(dir / "copy.mp3");
    ASSERT_TRUE(copy) << copy.error();
    const PcmBytes other = test::musicPcm(22050, 1, 12.0, 8);
    auto unrelated = fingerprintPcm(samples(other), 22050, 1);
    ASSERT_TRUE(unrelated) << unrelated.error();

    // Fewer than 32 shared items would give a rate of 1.0, which the two lower-bound checks below
    // would accept. This upper bound fails on it, so it also shows that the copy and the original
    // overlap far enough.
    EXPECT_LT(bitErrorRate(*original, copy->items, 0, 32), 0.15);
    EXPECT_GT(bitErrorRate(*original, *unrelated, 0, 32), kSameRecordingBitErrors);
    // The same copy set 8 items off: a match shows only at the right offset, so a lookup has to
    // find the alignment first.
    EXPECT_GT(bitErrorRate(*original, copy->items, 8, 32), kSameRecordingBitErrors);
}

TEST(Fingerprint, BitErrorRateCountsOnlyWhereTheItemsOverlap) {
    const std::vector<std::uint32_t> a{0x00000000u, 0xFFFFFFFFu, 0xF0F0F0F0u, 0x00000001u};
    struct Case {
        const char* what;
        std::vector<std::uint32_t> b;
        // Index in a that b's first item is set against; negative when b starts earlier.
        long offset;
        std::size_t minOverlap;
        double rate;
    };
    // The rate is the differing bits over 32 times the overlapping items. 0x0000FFFF against 0
    // differs in 16 of 32 bits, so 0.5. At offset -1, b's first item has no partner and its other
    // two equal a[0] and a[1], so 0.0. At offset 3 only b[0] meets a[3]. An overlap below
    // minOverlap gives 1.0 even where the items agree, so too little evidence never reads as a
    // match.
    const std::vector<Case> cases = {
        {"the same items", a, 0, 4, 0.0},
        {"half the bits of one item", {0x0000FFFFu}, 0, 1, 0.5},
        {"b's first item on a's second", {0xFFFFFFFFu, 0xF0F0F0F0u}, 1, 2, 0.0},
        {"b starts before a", {0x12345678u, 0x00000000u, 0xFFFFFFFFu}, -1, 2, 0.0},
        {"all bits of the overlap differ", {0xFFFFFFFFu, 0x00000000u}, 0, 2, 1.0},
        {"b runs past a's end: only the overlap counts", {0x00000001u, 0xFFFFFFFFu, 0xFFFFFFFFu}, 3, 1, 0.0},
        {"an overlap shorter than asked for", {0xFFFFFFFFu, 0xF0F0F0F0u}, 1, 3, 1.0},
        {"no overlap at all", {0x00000000u}, 4, 1, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(bitErrorRate(a, c.b, c.offset, c.minOverlap), c.rate) << c.what;
}

TEST(Fingerprint, FilesThatGiveNoFingerprintAreRefusedWithTheirName) {
    test::TempDir dir;
    // An MPEG audio frame starts with a 0xFF byte, so 5000 bytes of 0x41 hold no frame.
    test::writeBytes(dir / "noise.mp3", std::vector<uint8_t>(5000, 0x41));
    test::writeMp3(dir / "empty.mp3", {}, 44100, 2);
    // Readable audio, but its 0.05 s at 8000 Hz are 400 samples, too few for a single item.
    test::writeWav(dir / "blip.wav", test::sinePcm(8000, 1, 0.05), 8000, 1);
    ASSERT_EQ(mkfifo((dir / "pipe.mp3").c_str(), 0644), 0);
    for (const char* name : {"missing.mp3", "noise.mp3", "empty.mp3", "blip.wav", "pipe.mp3"}) {
        SCOPED_TRACE(name);
        auto fp = fingerprintFile(dir / name);
        ASSERT_FALSE(fp);
        EXPECT_EQ(fp.kind(), ErrorKind::Input);
        EXPECT_NE(fp.error().find(name), std::string::npos) << fp.error();
    }
}

}  // namespace
}  // namespace sonavell
