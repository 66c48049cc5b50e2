// The blind sync's correlator: the block phase a marked signal's rows are at stands out; unmarked rows
// have none.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "watermark/blind/BlindPilotScan.h"

namespace sonavell {
namespace {

constexpr std::size_t kFrames = 2 * kBlindBlockFrames;

// Rows of unit noise, with the pilot at `amplitude` where row j is block frame (j + phase) mod F.
std::vector<float> rows(const BlindLayout& layout, std::size_t phase, float amplitude) {
    std::mt19937 gen(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> D(kFrames * kBlindBins);
    for (float& v : D) v = noise(gen);
    for (std::size_t j = 0; j < kFrames; ++j) {
        const int r = static_cast<int>((j + phase) % kBlindBlockFrames);
        float* row = &D[j * kBlindBins];
        for (int p = 0; p < kBlindPilotPairs; ++p) {
            row[layout.up(r, p)] += amplitude * static_cast<float>(layout.pilotSign(r));
            row[layout.down(r, p)] -= amplitude * static_cast<float>(layout.pilotSign(r));
        }
    }
    return D;
}

TEST(BlindPilotScan, TheMarkedPhaseStandsOut) {
    const BlindLayout layout{BlindKey{}};
    BlindPilotScan scan(layout);
    for (const std::size_t phase : {std::size_t{0}, std::size_t{137}, std::size_t{kBlindBlockFrames - 1}}) {
        const std::vector<double> z = scan.scan(rows(layout, phase, 0.2f));
        ASSERT_EQ(z.size(), static_cast<std::size_t>(kBlindBlockFrames));
        EXPECT_EQ(static_cast<std::size_t>(std::max_element(z.begin(), z.end()) - z.begin()), phase);
        EXPECT_GT(z[phase], 8.0) << phase;
    }
    const std::vector<double> unmarked = scan.scan(rows(layout, 0, 0.0f));
    EXPECT_LT(*std::max_element(unmarked.begin(), unmarked.end()), 6.0);
    // Another key's layout does not see this pilot.
    const BlindLayout other{BlindKey{1, 2}};
    BlindPilotScan otherScan(other);
    const std::vector<double> z = otherScan.scan(rows(layout, 137, 0.2f));
    EXPECT_LT(*std::max_element(z.begin(), z.end()), 6.0);
}

TEST(BlindPilotScan, MedianIsTheMiddleValue) {
    EXPECT_EQ(blindMedian({}), 0.0);
    EXPECT_EQ(blindMedian({5.0, -1.0, 3.0}), 3.0);
    EXPECT_EQ(blindMedian({4.0, 1.0, 3.0, 2.0}), 3.0);
}

}  // namespace
}  // namespace sonavell
