#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "watermark/EchoEmbedding.h"
#include "watermark/EchoExtraction.h"
#include "support/TestSupport.h"

using namespace sonavell;

TEST(EchoExtraction, WorkedExample) {
    const std::vector<int8_t> O = {0, 10, 20, -30, 40, 50, -60, 70, 80};
    std::vector<int8_t> W = O;
    W[4] = -5;
    W[7] = 20;
    std::ostringstream log;
    auto r = Ekstraksi(W, O, 2, &log);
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
    std::vector<int8_t> W = O;
    W[1 + 60] = -7;   // first difference 60 from s: too far
    W[61 + 30] = 3;   // next 30 further on: the mark
    std::ostringstream log;
    auto r = Ekstraksi(W, O, 3, &log);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->mark, 30);
    EXPECT_EQ(log.str(), "Mark = 30\n");
    // Bits are still read from s + mark: positions 31, 61, 91 against 1, 31, 61.
    EXPECT_EQ(r->bits, (std::vector<int>{0, 1, 0}));
}

TEST(EchoExtraction, ReadsBitsFromSignsAndSkipsZeroOriginals) {
    //                          s=1          p: 4      7      10     13     16
    const std::vector<int8_t> O = {0, 5, 1, 1, -6, 1, 1, 0, 1, 1, 9, 1, 1, -2, 1, 1, 0};
    std::vector<int8_t> W = O;
    W[4] = -2;  // vs O[1] = 5: opposite sign → 1 (the first difference: mark 3)
    W[7] = 0;   // vs O[4] = -6: zero → 0
    W[10] = 4;  // O[7] = 0: no bit here
    W[13] = -1; // vs O[10] = 9: opposite → 1
    W[16] = -1; // vs O[13] = -2: same sign → 0
    auto r = Ekstraksi(W, O, 4);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->mark, 3);
    EXPECT_EQ(r->bits, (std::vector<int>{1, 0, 1, 0}));
}

TEST(EchoExtraction, NoBitsStillSearchesTheMark) {
    const std::vector<int8_t> O = {0, 10, 20, -30, 40, 50};
    std::vector<int8_t> W = O;
    W[4] = -5;
    std::ostringstream log;
    auto r = Ekstraksi(W, O, 0, &log);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->bits.empty());
    EXPECT_EQ(log.str(), "Mark = 3\n");

    // A marked stream that ends before the start position gives mark 0: fine for no bits, an error otherwise.
    const std::vector<int8_t> shortW = {0};
    std::ostringstream log0;
    auto none = Ekstraksi(shortW, O, 0, &log0);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->mark, 0);
    EXPECT_EQ(log0.str(), "Mark = 0\n");
    auto some = Ekstraksi(shortW, O, 8);
    ASSERT_FALSE(some.ok());
    EXPECT_NE(some.error().find("ends before"), std::string::npos) << some.error();
}

TEST(EchoExtraction, FailuresAreErrorValues) {
    std::vector<int8_t> O(200, 9);
    std::vector<int8_t> farApart = O;
    for (std::size_t i = 60; i < farApart.size(); i += 60) farApart[i] = -9;
    std::vector<int8_t> oneEcho = O;
    oneEcho[10] = -4;  // mark 10 from s = 0: room for 19 positions (10..190)
    struct Case {
        const char* what;
        std::vector<int8_t> W, O;
        std::int64_t n;
        const char* inMessage;
    } cases[] = {
        {"all-zero original", O, std::vector<int8_t>(200, 0), 8, "no non-zero byte"},
        {"empty original", O, {}, 8, "no non-zero byte"},
        {"identical streams", O, O, 8, "does not differ"},
        {"identical, no bits wanted", O, O, 0, "does not differ"},
        {"marked stream shorter, identical", std::vector<int8_t>(50, 9), O, 8, "does not differ"},
        {"differences 60 apart", farApart, O, 8, "within 50"},
        {"more bits than positions", oneEcho, O, 24, "holds at most 19"},
        {"an absurd bit count", oneEcho, O, std::int64_t{1} << 60, "holds at most"},
        {"negative bit count", oneEcho, O, -8, "negative"},
    };
    for (const auto& c : cases) {
        auto r = Ekstraksi(c.W, c.O, c.n);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error().find(c.inMessage), std::string::npos) << c.what << ": " << r.error();
    }
    EXPECT_TRUE(Ekstraksi(oneEcho, O, 19).ok());

    // Zero originals near the end leave fewer usable positions than the count check allows: reading runs out.
    std::vector<int8_t> tailZeros = O;
    for (std::size_t i = 150; i < tailZeros.size(); ++i) tailZeros[i] = 0;
    std::vector<int8_t> w = tailZeros;
    w[10] = -4;
    auto r = Ekstraksi(w, tailZeros, 19);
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
        auto r = Ekstraksi(W, O, static_cast<std::int64_t>(bits.size()));
        ASSERT_TRUE(r.ok()) << "trial " << trial << ": " << r.error();
        ASSERT_EQ(r->mark, d) << "trial " << trial;
        ASSERT_EQ(r->bits, bits) << "trial " << trial;
    }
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
        {"NOTE.TXT", "TXT", 24},  {"logo.gif", "gif", 9872}, {"README", "README", 8}, {"empty.txt", "txt", 0},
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
