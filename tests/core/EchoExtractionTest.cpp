#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "support/TestSupport.h"
#include "watermark/echo/EchoEmbedding.h"
#include "watermark/echo/EchoExtraction.h"
#include "watermark/shared/Verdict.h"

using namespace sonavell;

TEST(EchoExtraction, WorkedExample) {
    const std::vector<int8_t> O = {0, 10, 20, -30, 40, 50, -60, 70, 80};
    std::vector<int8_t> W = O;
    W[4] = -5;
    W[7] = 20;
    std::ostringstream log;
    // At 3000 Hz the slider gives delays of 1, 2 and 3 bytes.
    auto r = Ekstraksi(W, O, 2, 3000.0, kAlphaPresets, &log);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->mark, 3);
    EXPECT_EQ(r->bits, (std::vector<int>{1, 0}));
    EXPECT_EQ(log.str(), "Mark = 3\n");

    // The same streams are what the embedding writes for bits 1, 0 with d = 3 and alpha 0.5.
    std::vector<int8_t> embedded = O;
    ASSERT_TRUE(KykDiBuku(embedded, std::vector<int>{1, 0}, 0.5, 3).ok());
    EXPECT_EQ(embedded, W);
}

TEST(EchoExtraction, MarkSearchGoesOnPastDistancesOver50) {
    std::vector<int8_t> O(300, 7);
    O[0] = 0;  // s = 1
    O[1] = 10;
    O[31] = 5;  // bit 0 at alpha 0.5 writes 5 here: no difference
    const std::vector<int> bits = {0, 1, 0};
    std::vector<int8_t> W = O;
    ASSERT_TRUE(KykDiBuku(W, bits, 0.5, 30).ok());
    ASSERT_EQ(W[31], 5);
    ASSERT_NE(W[61], 7);  // first difference 60 from s: too far
    ASSERT_NE(W[91], 7);  // the next 30 further on: the mark
    std::ostringstream log;
    auto r = Ekstraksi(W, O, 3, 30000.0, kAlphaPresets, &log);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->mark, 30);
    EXPECT_EQ(log.str(), "Mark = 30\n");
    EXPECT_EQ(r->bits, bits);  // still read from s + mark
}

// When two delays explain the marked audio, the first-gap mark is kept if it is one of them, so results
// that were right before stay the same.
TEST(EchoExtraction, FirstGapMarkIsKeptWhenItExplainsTheEcho) {
    // 44 at alpha 0.3 (the bit 0 at 44) and 22 at alpha 0.5 (the bits 0, 0 at 22 and 44) both write this.
    std::vector<int8_t> O(400, 9);
    O[0] = 4;
    O[22] = 2;
    std::vector<int8_t> W = O;
    W[44] = 1;
    std::ostringstream log;
    auto r = Ekstraksi(W, O, 8, 44100.0, kAlphaPresets, &log);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->mark, 44);
    EXPECT_EQ(log.str(), "Mark = 44\n");
}

TEST(EchoExtraction, ReadsBitsFromSignsAndSkipsZeroOriginals) {
    //                          s=1          p: 4      7      10     13     16
    const std::vector<int8_t> O = {0, 5, 1, 1, 1, 1, 1, 0, 1, 1, 9, 1, 1, -2, 1, 1, 0};
    std::vector<int8_t> W = O;  // what alpha 0.5 writes for the bits 1, 0, 1, 0 with d = 3
    W[4] = -2;                  // vs O[1] = 5: opposite sign → 1 (the first difference: mark 3)
    W[7] = 0;                   // vs O[4] = 1: zero → 0
                                // O[7] = 0: no bit here, position 10 keeps its byte
    W[13] = -4;                 // vs O[10] = 9: opposite → 1
    W[16] = -1;                 // vs O[13] = -2: same sign → 0
    auto r = Ekstraksi(W, O, 4, 3000.0);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->mark, 3);
    EXPECT_EQ(r->bits, (std::vector<int>{1, 0, 1, 0}));

    // The embedding writes nothing after a skipped position: a change there is no echo.
    W[10] = 4;
    auto changed = Ekstraksi(W, O, 4, 3000.0);
    ASSERT_FALSE(changed.ok());
    EXPECT_NE(changed.error().find("not an echo"), std::string::npos) << changed.error();
}

TEST(EchoExtraction, NoBitsStillSearchesTheMark) {
    const std::vector<int8_t> O = {0, 10, 20, -30, 40, 50};
    std::vector<int8_t> W = O;
    W[4] = -5;
    std::ostringstream log;
    auto r = Ekstraksi(W, O, 0, 3000.0, kAlphaPresets, &log);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->bits.empty());
    EXPECT_EQ(log.str(), "Mark = 3\n");

    // A marked stream that ends before the start position gives mark 0: fine for no bits, an error otherwise.
    const std::vector<int8_t> shortW = {0};
    std::ostringstream log0;
    auto none = Ekstraksi(shortW, O, 0, 3000.0, kAlphaPresets, &log0);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->mark, 0);
    EXPECT_EQ(log0.str(), "Mark = 0\n");
    auto some = Ekstraksi(shortW, O, 8, 3000.0);
    ASSERT_FALSE(some.ok());
    EXPECT_NE(some.error().find("ends before"), std::string::npos) << some.error();
}

TEST(EchoExtraction, FailuresAreErrorValues) {
    std::vector<int8_t> O(200, 9);
    std::vector<int8_t> farApart = O;
    for (std::size_t i = 60; i < farApart.size(); i += 60) farApart[i] = -9;
    std::vector<int8_t> oneEcho = O;
    oneEcho[10] = -4;  // bit 1 at alpha 0.5, mark 10 from s = 0: room for 19 positions (10..190)
    std::vector<int8_t> quietStartO = O;  // s = 3
    quietStartO[0] = quietStartO[1] = quietStartO[2] = 0;
    std::vector<int8_t> beforeStart = quietStartO;
    beforeStart[1] = 5;
    beforeStart[13] = -4;
    std::vector<int8_t> markedAtStart = oneEcho;
    markedAtStart[0] = 3;
    // Two delays explain the one difference and the first gap (96) gives no mark: 24 (alpha 0.5, the bits
    // 0, 0, 1, 0) and 48 (alpha 0.3, the bits 0, 0).
    std::vector<int8_t> twoO(200, 9);
    twoO[0] = 4;
    twoO[24] = 2;
    twoO[48] = 1;
    twoO[72] = -1;
    twoO[96] = 5;
    std::vector<int8_t> twoW = twoO;
    twoW[96] = 0;
    struct Case {
        const char* what;
        std::vector<int8_t> W, O;
        std::int64_t n;
        double rate;
        const char* inMessage;
    } cases[] = {
        {"all-zero original", O, std::vector<int8_t>(200, 0), 8, 10000, "no non-zero byte"},
        {"empty original", O, {}, 8, 10000, "no non-zero byte"},
        {"identical streams", O, O, 8, 10000, "does not differ"},
        {"identical, no bits wanted", O, O, 0, 10000, "does not differ"},
        {"marked stream shorter, identical", std::vector<int8_t>(50, 9), O, 8, 10000, "does not differ"},
        {"differences 60 apart, no echo", farApart, O, 8, 60000, "not an echo"},
        {"differences 60 apart, no bits wanted", farApart, O, 0, 60000, "within 50"},
        {"an echo of another delay", oneEcho, O, 8, 44100, "not an echo"},
        {"a difference before the start", beforeStart, quietStartO, 8, 10000, "at or before byte 3"},
        {"a difference at the start", markedAtStart, O, 8, 10000, "differs from the original at byte 0"},
        {"two delays explain it", twoW, twoO, 8, 48000, "more than one delay (24 or 48 bytes)"},
        {"more bits than positions", oneEcho, O, 24, 10000, "holds at most 19"},
        {"an absurd bit count", oneEcho, O, std::int64_t{1} << 60, 10000, "holds at most"},
        {"negative bit count", oneEcho, O, -8, 10000, "negative"},
        {"a rate that gives no delay", oneEcho, O, 8, 100, "gives no echo delay"},
    };
    for (const auto& c : cases) {
        auto r = Ekstraksi(c.W, c.O, c.n, c.rate);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error().find(c.inMessage), std::string::npos) << c.what << ": " << r.error();
    }
    EXPECT_TRUE(Ekstraksi(oneEcho, O, 19, 10000.0).ok());

    // Zero originals near the end leave fewer usable positions than the count check allows: reading runs out.
    std::vector<int8_t> tailZeros = O;
    for (std::size_t i = 150; i < tailZeros.size(); ++i) tailZeros[i] = 0;
    std::vector<int8_t> w = tailZeros;
    w[10] = -4;
    auto r = Ekstraksi(w, tailZeros, 19, 10000.0);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("past the end"), std::string::npos) << r.error();
}

TEST(EchoExtraction, RecoversWhatTheEmbeddingWrote) {
    std::mt19937 rng(99);
    for (int trial = 0; trial < 200; ++trial) {
        const int d = 4 + static_cast<int>(rng() % 47);  // 4..50
        std::vector<int8_t> O(8000);
        for (std::size_t i = 0; i < O.size(); ++i) {
            // Bytes of magnitude 20 and more, and some zeros (never at the first echo position).
            const int v = 20 + static_cast<int>(rng() % 100);
            O[i] = static_cast<int8_t>(rng() % 8 == 0 ? 0 : (rng() % 2 ? v : -v));
        }
        const std::size_t leading = rng() % 30;
        for (std::size_t i = 0; i < leading; ++i) O[i] = 0;
        O[leading] = 50;
        O[leading + d] = 99;  // differs from every echo value of 50
        std::vector<int> bits(8 * (1 + rng() % 8));
        for (int& b : bits) b = static_cast<int>(rng() % 2);
        std::vector<int8_t> W = O;
        ASSERT_TRUE(KykDiBuku(W, bits, kAlphaPresets[rng() % 3], d).ok());
        // At d·1000 Hz the slider's longest delay is d bytes.
        auto r = Ekstraksi(W, O, static_cast<std::int64_t>(bits.size()), 1000.0 * d);
        ASSERT_TRUE(r.ok()) << "trial " << trial << ": " << r.error();
        ASSERT_EQ(r->mark, d) << "trial " << trial;
        ASSERT_EQ(r->bits, bits) << "trial " << trial;
    }
}

// Quiet covers: many original bytes are 0 (the walk skips them) or so small that the echo writes the value
// already there, so lattice points show no change and the first gap is often a multiple of the delay.
TEST(EchoExtraction, QuietCoversGiveTheExactBitsOrAClearFailure) {
    std::mt19937 rng(2024);
    const double rates[] = {8000, 22050, 44100, 48000};
    int exact = 0, failed = 0, firstGapWasNotTheDelay = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const double rate = rates[rng() % 4];
        const int d = MakeDelay(kDelayMinMicros + kDelayStepMicros * static_cast<int>(rng() % 6), rate).d;
        const double alpha = kAlphaPresets[rng() % 3];
        std::vector<int8_t> O(4000);
        const std::size_t quiet = rng() % 200;
        for (std::size_t i = quiet; i < O.size(); ++i) {
            const int r = static_cast<int>(rng() % 16);
            O[i] = static_cast<int8_t>(r < 6    ? 0
                                       : r < 12 ? static_cast<int>(rng() % 7) - 3
                                                : static_cast<int>(rng() % 255) - 127);
        }
        O[quiet] = 1;
        std::vector<int> bits(8 * (1 + rng() % 4));
        for (int& b : bits) b = static_cast<int>(rng() % 2);
        std::vector<int8_t> W = O;
        auto embedded = KykDiBuku(W, bits, alpha, d);
        ASSERT_TRUE(embedded.ok()) << embedded.error();
        std::size_t j = quiet + 1;
        while (j < W.size() && W[j] == O[j]) ++j;
        if (j == W.size()) continue;  // no change at all: nothing to find
        firstGapWasNotTheDelay += j != quiet + static_cast<std::size_t>(d);

        auto r = Ekstraksi(W, O, static_cast<std::int64_t>(bits.size()), rate);
        if (!r) {
            ++failed;
            continue;
        }
        ASSERT_EQ(r->mark, d) << "trial " << trial;
        ASSERT_EQ(r->bits, bits) << "trial " << trial;
        ++exact;
    }
    EXPECT_GT(firstGapWasNotTheDelay, 100) << "the covers must hide lattice points";
    EXPECT_GT(exact, 10 * failed) << exact << " exact, " << failed << " failed";
}

TEST(EchoExtraction, LengthAndTypeFromTheWatermarkFile) {
    test::TempDir dir;
    test::writeBytes(dir / "note.txt", {'c', 'a', 'f', 0xE9, '\r', '\n'});
    test::writeBytes(dir / "NOTE.TXT", {'a', 'b', 'c'});
    test::writeBytes(dir / "logo.gif", std::vector<uint8_t>(1234, 0x47));
    test::writeBytes(dir / "README", {'x'});
    test::writeBytes(dir / "empty.txt", {});
    std::filesystem::create_directories(dir / "folder.gif");
    struct Case {
        const char* name;
        const char* ext;
        std::int64_t bits;
    } cases[] = {
        {"note.txt", "txt", 48},  // one byte per character, 0xE9 included
        {"NOTE.TXT", "TXT", 24}, {"logo.gif", "gif", 9872}, {"README", "README", 8}, {"empty.txt", "txt", 0},
    };
    for (const auto& c : cases) {
        auto r = getWMLength(dir / c.name);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(r->ext, c.ext) << c.name;
        EXPECT_EQ(r->bits, c.bits) << c.name;
    }
    EXPECT_FALSE(getWMLength(dir / "missing.gif").ok());
    auto folder = getWMLength(dir / "folder.gif");
    ASSERT_FALSE(folder.ok());
    EXPECT_NE(folder.error().find("folder"), std::string::npos);
}

TEST(Verdict, CountsDifferingBitsAndWordsTheShare) {
    struct Case {
        std::vector<uint8_t> recovered, original;
        std::int64_t differing, total;
        const char* text;
    } cases[] = {
        {{0x48, 0x69}, {0x48, 0x69}, 0, 16, "the watermark matches the original watermark file"},
        {{0x48, 0x68},
         {0x48, 0x69},
         1,
         16,
         "the watermark does not match the original watermark file: 1 of 16 bits differ"},
        // A missing byte counts whole, and the lengths are said rather than a count past the total.
        {{0xFF},
         {0xFF, 0x00},
         8,
         16,
         "the mark holds 1 byte and the watermark file 2, and the byte they share is equal: a longer or "
         "shorter version of it?"},
        {std::vector<uint8_t>(24, 0x00), std::vector<uint8_t>(12, 0x01), 108, 192,
         "the mark holds 24 bytes and the watermark file 12, and 12 of the 96 bits they share differ"},
        {{0x01}, {}, 8, 8, "the mark holds 1 byte and the watermark file 0"},
        {{}, {}, 0, 0, "the watermark matches the original watermark file"},
        // From 128 bits: at most 20% is close, at least 35% is chance, in between nothing is added.
        {std::vector<uint8_t>(16, 0x00), std::vector<uint8_t>(16, 0x03), 32, 128, "32 of 128 bits differ"},
        {std::vector<uint8_t>(16, 0x00), std::vector<uint8_t>(16, 0x0F), 64, 128,
         "64 of 128 bits differ; chance level: not this watermark"},
        {std::vector<uint8_t>(16, 0x00), std::vector<uint8_t>(16, 0x01), 16, 128,
         "16 of 128 bits differ; close: another version of the file?"},
        {std::vector<uint8_t>(15, 0x00), std::vector<uint8_t>(15, 0x0F), 60, 120, "60 of 120 bits differ"},
    };
    for (const auto& c : cases) {
        const Verdict v = compareWithOriginal(c.recovered, c.original);
        EXPECT_EQ(v.differing, c.differing) << c.text;
        EXPECT_EQ(v.total, c.total) << c.text;
        const std::string text = describeVerdict(v);
        EXPECT_TRUE(text.ends_with(c.text)) << text;
    }
    // The edges of the two shares.
    EXPECT_TRUE((Verdict{25, 128}.close()));
    EXPECT_FALSE((Verdict{26, 128}.close()));
    EXPECT_FALSE((Verdict{44, 128}.chance()));
    EXPECT_TRUE((Verdict{45, 128}.chance()));
}
