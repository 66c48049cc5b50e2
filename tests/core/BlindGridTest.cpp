// A block grid's origin as the frame shift and block phase the detector reads it at, and the hill-climb
// that refines it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "watermark/blind/BlindGrid.h"

namespace sonavell {
namespace {

constexpr std::int64_t N = kBlindScanFrame, F = kBlindBlockFrames;

TEST(BlindGrid, OriginSplitsIntoShiftAndPhase) {
    struct Case {
        std::int64_t origin;
        std::size_t shift, phase;
    };
    const Case cases[] = {
        {0, 0, 0},
        {5, 5, 0},
        {-1, N - 1, 1},        // the origin just before the first frame: that frame is block frame 1
        {-3 * N + 7, 7, 3},    // three frames in
        {513 * N, 0, F - 1},   // 513 frames before the origin: the block before's last frame
        {-(F + 2) * N, 0, 2},  // a whole block and two frames in
    };
    for (const Case& c : cases) {
        const auto [shift, phase] = blindSplitOrigin(c.origin, 1.0);
        EXPECT_EQ(shift, c.shift) << c.origin;
        EXPECT_EQ(phase, c.phase) << c.origin;
    }
}

// With the frame step scaled, the frame at `shift` is `phase` scaled steps (mod a block) after the origin.
TEST(BlindGrid, ScaledStepsKeepTheOrigin) {
    for (const double hop : {0.93, 1.07}) {
        const double step = static_cast<double>(N) * hop;
        for (const std::int64_t origin :
             {std::int64_t{-5000}, std::int64_t{-1}, std::int64_t{17}, std::int64_t{123456}}) {
            const auto [shift, phase] = blindSplitOrigin(origin, hop);
            EXPECT_LE(static_cast<double>(shift), step + 0.5) << origin;
            // Some whole number of blocks of scaled steps puts the frame back on the origin.
            const double k = (static_cast<double>(shift) - static_cast<double>(origin)) / step;
            const double frames = std::round(k);
            EXPECT_NEAR(k, frames, 0.5 / step) << origin;
            EXPECT_EQ(((static_cast<std::int64_t>(frames) % F) + F) % F, static_cast<std::int64_t>(phase))
                << origin;
        }
    }
}

// The climb reaches a peak within 28 samples (two steps of 10, 3 and 1), and no further.
TEST(BlindGrid, RefineClimbsToTheNearbyPeak) {
    const auto peakAt = [](std::int64_t peak) {
        return [peak](std::int64_t p) { return -std::abs(static_cast<double>(p - peak)); };
    };
    EXPECT_EQ(blindRefineOrigin(1215, peakAt(1234)), 1234);
    EXPECT_EQ(blindRefineOrigin(1000, peakAt(1000)), 1000);
    EXPECT_EQ(blindRefineOrigin(1000, peakAt(972)), 972);
    EXPECT_EQ(blindRefineOrigin(1000, peakAt(900)), 972);  // out of reach: as far as it goes
}

}  // namespace
}  // namespace sonavell
