/*
 * Checks the echo embedding, which walks the PCM bytes in steps of d from the first non-zero one
 * and writes a scaled copy of each source byte d further on, negated for a 1 bit. Hand-computed
 * cases fix the delay table, the rounding, the skipping of zeros and the refusals. A second,
 * plainer walk then gives the expected bytes for random signals. KykDiBuku works in place, so the
 * tests that need the original bytes copy them before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "watermark/echo/EchoEmbedding.h"

using namespace sonavell;

namespace {

// The walk as first designed: a full reference copy, and a distance budget that grows by d at every skipped
// position. nullopt where that walk would touch a byte outside the signal.
std::optional<std::vector<int8_t>> referenceEmbed(const std::vector<int8_t>& signal,
                                                  const std::vector<int>& bits, double alpha, int d) {
    // R is never written. The walk lands on positions it has already changed in `out`, and must
    // still read the original byte there.
    const std::vector<int> R(signal.begin(), signal.end());
    std::vector<int> out = R;
    const std::size_t n = R.size();
    long long limit = static_cast<long long>(bits.size()) * d;
    std::size_t p = 0;
    while (p < n && R[p] == 0) ++p;
    // Without a non-zero byte there is no start position.
    if (p == n) return std::nullopt;
    long long j = 0;
    std::size_t k = 0;
    while (j < limit) {
        if (p >= n) return std::nullopt;
        // A zero has no sign to carry a bit, so none is spent. j and limit grow together, which
        // leaves limit - j at d times the bits still to write; k therefore stays below
        // bits.size().
        if (R[p] == 0) {
            p += d;
            j += d;
            limit += d;
            continue;
        }
        int v;
        if (bits[k] == 1) {
            v = static_cast<int>(-R[p] * alpha);
            // A quiet byte would truncate to 0 and lose the sign that marks a 1, so the whole
            // negated byte is written: 1 at alpha 0.5 gives -1. A 0 bit may write 0.
            if (v == 0) v = -R[p];
        } else {
            v = static_cast<int>(alpha * R[p]);
        }
        if (p + d >= n) return std::nullopt;
        out[p + d] = v;
        ++k;
        p += d;
        j += d;
    }
    return std::vector<int8_t>(out.begin(), out.end());
}

}  // namespace

// d is rate times microseconds over a million, cut down and not rounded: 44100 Hz and 700 us give
// 30.87, so 30 bytes. nilaiDelay keeps the fraction. A NaN rate gives 0, a delay that KykDiBuku
// refuses.
TEST(EchoEmbedding, DelayTable) {
    struct Case {
        double rate;
        int d[6];  // slider 500, 600, ..., 1000
    } cases[] = {
        {44100, {22, 26, 30, 35, 39, 44}},
        {48000, {24, 28, 33, 38, 43, 48}},
        {22050, {11, 13, 15, 17, 19, 22}},
        {8000, {4, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 6; ++i) {
            const int v = 500 + 100 * i;
            EXPECT_EQ(MakeDelay(v, c.rate).d, c.d[i]) << c.rate << " Hz, " << v << " us";
        }
    }
    EXPECT_DOUBLE_EQ(MakeDelay(700, 48000).nilaiDelay, 33.6);
    EXPECT_EQ(MakeDelay(700, std::numeric_limits<double>::quiet_NaN()).d, 0);
    EXPECT_EQ(getDelay(900), 0.9);
}

TEST(EchoEmbedding, WorkedExample) {
    std::vector<int8_t> pcm = {0, 0, 6, 1, -8, 3, 0, 2, 0, 5, 7, -2, 9, 4, 4, 1, 0, 0, 0, 0};
    struct Write {
        std::size_t pos;
        int before, after;
        bool operator==(const Write&) const = default;
    };
    std::vector<Write> writes;
    auto r =
        KykDiBuku(pcm, std::vector<int>{1, 0, 1}, 0.5, 4, [&](std::size_t pos, int8_t before, int8_t after) {
            // The callback sees the writes in walk order, with the byte each one replaces.
            writes.push_back({pos, before, after});
        });
    ASSERT_TRUE(r.ok()) << r.error();
    // Index 6 is written (-3) and then is itself a walk position whose original byte is 0: skipped.
    // Index 14 is written (3) from original 7, then read as a position with its original value 4.
    EXPECT_EQ(pcm, (std::vector<int8_t>{0, 0, 6, 1, -8, 3, -3, 2, 0, 5, 7, -2, 9, 4, 3, 1, 0, 0, -2, 0}));
    EXPECT_EQ(r->start, 2u);
    EXPECT_EQ(r->bitsWritten, 3u);
    EXPECT_EQ(r->lastWritten, 18u);
    EXPECT_EQ(writes, (std::vector<Write>{{6, 0, -3}, {14, 4, 3}, {18, 0, -2}}));
}

// Products are cut toward zero: 0.8 * -128 = -102.4 gives -102. For a 1 bit, 0.3 * 2 = 0.6 would
// vanish, so -2 is written instead.
TEST(EchoEmbedding, EchoValueTable) {
    struct Case {
        double alpha;
        int source, bit0, bit1;
    } cases[] = {
        {0.3, 2, 0, -2},     {0.3, -3, 0, 3},  {0.3, 4, 1, -1},        {0.3, -100, -30, 30},  {0.5, 1, 0, -1},
        {0.5, 127, 63, -63}, {0.5, -7, -3, 3}, {0.8, -128, -102, 102}, {0.8, 127, 101, -101}, {0.8, 1, 0, -1},
    };
    for (const auto& c : cases) {
        for (int bit = 0; bit < 2; ++bit) {
            // With d = 2 the source is byte 0 and its echo byte 2; the byte between them must stay
            // as it is.
            std::vector<int8_t> pcm = {static_cast<int8_t>(c.source), 55, 55};
            auto r = KykDiBuku(pcm, std::vector<int>{bit}, c.alpha, 2);
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(pcm[2], bit ? c.bit1 : c.bit0)
                << "alpha " << c.alpha << ", byte " << c.source << ", bit " << bit;
            EXPECT_EQ(pcm[1], 55);
        }
    }
}

TEST(EchoEmbedding, StartsAtFirstNonZeroAndSpendsNoBitOnZeroPositions) {
    // Leading zeros; walk positions 3, 7 (original 0: skipped), 11, 15 with d = 4.
    std::vector<int8_t> pcm(24, 9);
    pcm[0] = pcm[1] = pcm[2] = 0;
    pcm[7] = 0;
    const std::vector<int8_t> before = pcm;
    auto r = KykDiBuku(pcm, std::vector<int>{0, 1, 1}, 0.5, 4);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->start, 3u);
    EXPECT_EQ(r->bitsWritten, 3u);
    std::vector<int8_t> expected = before;
    expected[7] = 4;    // bit 0 from position 3
    expected[15] = -4;  // bit 1 from position 11 (position 7 held 0 in the original)
    // Position 15 already holds the -4 just written, but its original 9 is the source; reading the
    // -4 would give 2 here.
    expected[19] = -4;  // bit 1 from position 15
    EXPECT_EQ(pcm, expected);
}

TEST(EchoEmbedding, LetterAGoesToEightConsecutivePositions) {
    std::vector<int8_t> pcm(100);
    // Bytes from 20 to 69: no position is skipped, and at alpha 0.8 each echo has a magnitude of
    // at least 16, so its sign shows the bit.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int8_t>(20 + i % 50);
    const std::vector<int8_t> before = pcm;
    auto r = KykDiBuku(pcm, std::vector<int>{0, 1, 0, 0, 0, 0, 0, 1}, 0.8, 5);
    ASSERT_TRUE(r.ok());
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const bool written = i >= 5 && i <= 40 && i % 5 == 0;
        if (!written) {
            EXPECT_EQ(pcm[i], before[i]) << i;
            continue;
        }
        // Echo i carries bit i / 5 - 1 of 0x41, highest first: the echoes at 10 and 40 carry the
        // two 1 bits.
        const int bit = (0x41 >> (7 - (i / 5 - 1))) & 1;
        EXPECT_EQ(pcm[i] < 0, bit == 1) << i;
    }
}

// A refusal must leave the signal whole, even where some bits would fit. In "zeros run to the end"
// three bits need 13 of the 14 bytes, but after two writes the walk meets zeros at 8 and 12 and
// runs out.
TEST(EchoEmbedding, RefusesWhatCannotBeEmbeddedAndWritesNothing) {
    struct Case {
        const char* what;
        std::vector<int8_t> pcm;
        std::vector<int> bits;
        double alpha;
        int d;
        const char* inMessage;
    } cases[] = {
        {"all zero", std::vector<int8_t>(40, 0), {1}, 0.5, 4, "no non-zero byte"},
        {"empty", {}, {1}, 0.5, 4, "no non-zero byte"},
        {"last write one past the end", {1, 1, 1, 1, 1, 1, 1, 1}, {0, 1}, 0.5, 4, "does not fit"},
        {"zeros run to the end",
         {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 1, 1},
         0.5,
         4,
         "does not fit"},
        {"delay 0", {1, 2, 3}, {1}, 0.5, 0, "at least 1"},
        {"negative delay", {1, 2, 3}, {1}, 0.5, -4, "at least 1"},
        {"NaN alpha", {1, 2, 3}, {1}, std::nan(""), 1, "finite"},
        {"infinite alpha", {1, 2, 3}, {1}, std::numeric_limits<double>::infinity(), 1, "finite"},
    };
    for (auto& c : cases) {
        const auto before = c.pcm;
        auto r = KykDiBuku(c.pcm, c.bits, c.alpha, c.d);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error().find(c.inMessage), std::string::npos) << c.what << ": " << r.error();
        EXPECT_EQ(c.pcm, before) << c.what;
    }
    // The message names the sizes involved.
    std::vector<int8_t> pcm(100, 3);
    // The last of 30 echoes lands on byte 30 * 4 = 120, so 121 bytes are needed before any skipped
    // zeros.
    auto r = KykDiBuku(pcm, std::vector<int>(30, 1), 0.5, 4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "the watermark does not fit the audio: 30 bits need at least 121 bytes of PCM from byte 0, "
              "the audio has 100");

    // The exact fit: the last write lands on the last byte.
    std::vector<int8_t> fits = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(KykDiBuku(fits, std::vector<int>{1, 1}, 0.5, 4).ok());
    // Byte 4 was overwritten with -1 by the first bit; the second still reads its original 1,
    // which gives -1 and not 1.
    EXPECT_EQ(fits[8], -1);
}

// With nothing to write, even an all-zero signal is accepted, though a single bit would make it an
// error.
TEST(EchoEmbedding, NoBitsChangesNothing) {
    std::vector<int8_t> zeros(10, 0);
    auto r = KykDiBuku(zeros, {}, 0.5, 4);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->bitsWritten, 0u);
    EXPECT_EQ(zeros, std::vector<int8_t>(10, 0));
}

TEST(EchoEmbedding, MatchesTheReferenceWalkOnRandomSignals) {
    // The fixed seed and plain remainders make each run draw the same trials, so a trial number in
    // a failure can be reproduced.
    std::mt19937 rng(1234);
    int fitted = 0, refused = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const std::size_t n = 1 + rng() % 300;
        std::vector<int8_t> pcm(n);
        const std::size_t leading = rng() % 12;
        const unsigned zeroPercent = rng() % 70;
        for (std::size_t i = 0; i < n; ++i) {
            pcm[i] = (i < leading || rng() % 100 < zeroPercent) ? 0 : static_cast<int8_t>(rng() % 256);
        }
        // At least one bit: with none, the reference walk refuses an all-zero signal that
        // KykDiBuku accepts.
        std::vector<int> bits(1 + rng() % 40);
        for (int& b : bits) b = static_cast<int>(rng() % 2);
        const double alpha = kAlphaPresets[rng() % 3];
        const int d = 1 + static_cast<int>(rng() % 12);

        // Taken before the call, which changes pcm in place.
        const auto expected = referenceEmbed(pcm, bits, alpha, d);
        const auto before = pcm;
        auto r = KykDiBuku(pcm, bits, alpha, d);
        if (!expected) {
            ASSERT_FALSE(r.ok()) << "trial " << trial;
            ASSERT_EQ(pcm, before) << "trial " << trial;
            ++refused;
        } else {
            ASSERT_TRUE(r.ok()) << "trial " << trial << ": " << r.error();
            ASSERT_EQ(pcm, *expected) << "trial " << trial;
            ASSERT_EQ(r->bitsWritten, bits.size());
            ++fitted;
        }
    }
    // Both outcomes were exercised.
    EXPECT_GT(fitted, 300);
    // Up to 40 bits at delays up to 12 can need 481 bytes of at most 300. The two counts keep a
    // change to these ranges from leaving one outcome almost untested.
    EXPECT_GT(refused, 300);
}
