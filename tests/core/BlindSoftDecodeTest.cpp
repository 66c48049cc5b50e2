// The blind detector's last stage on folded blocks made from a known message: it decodes through noise,
// a transient does not outvote the pairs of its bit, and nothing decodes with another key or no rows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "watermark/blind/BlindSoftDecode.h"

namespace sonavell {
namespace {

struct Fixture {
    std::vector<double> folded = std::vector<double>(kBlindBlockFrames * kBlindBins, 0.0);
    std::vector<int> count = std::vector<int>(kBlindBlockFrames, 1);
};

// Each data pair's up-bin at +1 for a coded 0 and -1 for a 1, plus noise of `sd`.
Fixture folded(const BlindLayout& layout, const std::vector<std::uint8_t>& payload, const BlindKey& key,
               double sd) {
    const auto message = blindFrameMessage(payload, key);
    EXPECT_TRUE(message);
    const std::vector<std::uint8_t> coded = blindConvEncode(*message);
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, sd);
    Fixture f;
    for (int r = 0; r < kBlindBlockFrames; ++r) {
        double* row = &f.folded[static_cast<std::size_t>(r) * kBlindBins];
        for (int q = 0; q < kBlindDataPairs; ++q) {
            const int p = q + kBlindPilotPairs;
            row[layout.up(r, p)] = (coded[static_cast<std::size_t>(layout.codedBit(r, q))] ? -1.0 : 1.0) +
                                   (sd > 0 ? noise(gen) : 0.0);
        }
    }
    return f;
}

TEST(BlindSoftDecode, ReadsTheMessageBack) {
    const BlindKey key;
    const BlindLayout layout(key);
    const std::vector<std::uint8_t> payload{'s', 'o', 'n', 'a', 'v', 'e', 'l', 'l'};

    const Fixture clean = folded(layout, payload, key, 0.0);
    const BlindDecoded exact = blindDecodeFolded(layout, key, clean.folded, clean.count);
    ASSERT_TRUE(exact.payload);
    EXPECT_EQ(*exact.payload, payload);
    EXPECT_EQ(exact.rawErrorRate, 0.0);
    EXPECT_GT(exact.quality, 5.0);

    // Noisy pairs: some coded bits come out wrong, the code corrects them.
    const Fixture noisy = folded(layout, payload, key, 4.0);
    const BlindDecoded through = blindDecodeFolded(layout, key, noisy.folded, noisy.count);
    ASSERT_TRUE(through.payload);
    EXPECT_EQ(*through.payload, payload);
    EXPECT_GT(through.rawErrorRate, 0.02);
    EXPECT_LT(through.quality, exact.quality);
}

TEST(BlindSoftDecode, ATransientIsClipped) {
    const BlindKey key;
    const BlindLayout layout(key);
    Fixture f = folded(layout, {1, 2, 3}, key, 0.0);
    // One pair a million times louder with the wrong sign: unclipped it would turn its bit round.
    double& up = f.folded[static_cast<std::size_t>(layout.up(0, kBlindPilotPairs))];
    up = -1e6 * up;
    const BlindDecoded d = blindDecodeFolded(layout, key, f.folded, f.count);
    ASSERT_TRUE(d.payload);
    EXPECT_EQ(d.rawErrorRate, 0.0);
}

TEST(BlindSoftDecode, NothingWithAnotherKeyOrNoRows) {
    const BlindKey key, other{7, 9};
    const BlindLayout layout(key);
    const Fixture f = folded(layout, {1, 2, 3}, key, 0.0);
    EXPECT_FALSE(blindDecodeFolded(BlindLayout(other), other, f.folded, f.count).payload);
    EXPECT_FALSE(blindDecodeFolded(layout, other, f.folded, f.count).payload);
    EXPECT_FALSE(blindDecodeFolded(layout, key, f.folded, std::vector<int>(kBlindBlockFrames, 0)).payload);
}

}  // namespace
}  // namespace sonavell
