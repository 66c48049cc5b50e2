// The suspect moved onto the original's axis: each sample lands where the original plays it, zero where
// nothing maps, a repeated passage once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

#include "watermark/robust/RobustAxis.h"

namespace sonavell {
namespace {

std::vector<float> ramp(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i + 1);
    return x;
}

std::vector<float> readAll(const RobustSamples& s) {
    std::vector<float> out(s.size());
    s.read(0, out);
    return out;
}

TEST(RobustAxis, ShiftedViewReadsTheSuspectOnlyInsideItsSpan) {
    const std::vector<float> x = ramp(40);
    const RobustSpanSamples suspect(x);
    // Original sample n is the suspect's n - 10 on [15, 45); the suspect ends at 40 + 10 = 50.
    const RobustShiftedSamples view(suspect, 10, 15, 45, 60);
    const std::vector<float> got = readAll(view);
    for (std::size_t n = 0; n < got.size(); ++n) EXPECT_EQ(got[n], n >= 15 && n < 45 ? x[n - 10] : 0.0f) << n;
    std::vector<float> tail(8);
    view.read(40, tail);  // past the span and the view's end reads as zero
    EXPECT_EQ(tail[4], x[34]);
    EXPECT_EQ(tail[5], 0.0f);
    EXPECT_EQ(tail[0], x[30]);
}

TEST(RobustAxis, ShiftedStretchesLandWhereTheOriginalPlaysThem) {
    const std::vector<float> x = ramp(3000);
    const RobustSpanSamples suspect(x);
    struct Case {
        const char* name;
        std::vector<RobustMappedStretch> map;
        std::vector<std::pair<long, long>> spans;
    };
    const Case cases[] = {
        // Suspect [0, 1000) plays the original from 500 on.
        {"one shift", {{0, 1000, 500, 1.0}}, {{500, 1500}}},
        // Two pieces in swapped order: the axis takes them in the original's order.
        {"swapped", {{0, 1000, 2000, 1.0}, {1000, 2000, 200, 1.0}}, {{200, 1200}, {2000, 3000}}},
        // The original repeats: the second reading of [600, 1100) is left out, the rest of it kept.
        {"repeat", {{0, 1000, 100, 1.0}, {1500, 2200, 600, 1.0}}, {{100, 1100}, {1100, 1300}}},
        // Shorter than the shortest span: left out.
        {"short", {{0, 1000, 0, 1.0}, {1000, 1050, 2000, 1.0}}, {{0, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto axis = robustOntoAxis(suspect, 3500, c.map, 100, false, {});
        ASSERT_TRUE(axis) << axis.error();
        const std::vector<std::pair<long, long>>& want = c.spans;
        EXPECT_EQ(axis->spans, want);
        const std::vector<float> got = readAll(axis->samples);
        ASSERT_EQ(got.size(), 3500u);
        for (std::size_t n = 0; n < got.size(); ++n) {
            float expected = 0.0f;
            for (const auto& [from, to] : want)
                for (const RobustMappedStretch& s : c.map)
                    if (static_cast<long>(n) >= from && static_cast<long>(n) < to &&
                        s.originalAt <= static_cast<double>(n) &&
                        static_cast<double>(n) < s.originalOf(s.suspectTo) && expected == 0.0f)
                        expected = x[static_cast<std::size_t>(static_cast<double>(n) - s.originalAt +
                                                              s.suspectFrom)];
            ASSERT_EQ(got[n], expected) << n;
        }
    }
}

// A copy played 4 % faster is slowed back: a tone of the original comes out at its own frequency and phase.
TEST(RobustAxis, FasterStretchIsResampledOntoTheOriginal) {
    constexpr double speed = 1.04, w = 2.0 * std::numbers::pi / 100.0;
    constexpr std::size_t originalLength = 20000;
    std::vector<float> fast(static_cast<std::size_t>(originalLength / speed));
    for (std::size_t t = 0; t < fast.size(); ++t)
        fast[t] = static_cast<float>(std::sin(w * speed * static_cast<double>(t)));
    const RobustSpanSamples suspect(fast);
    auto axis = robustOntoAxis(suspect, originalLength, {{0.0, static_cast<double>(fast.size()), 0.0, speed}},
                               100, false, {});
    ASSERT_TRUE(axis) << axis.error();
    const std::vector<float> got = readAll(axis->samples);
    double worst = 0.0;
    for (std::size_t n = 2000; n < 18000; ++n)
        worst = std::max(worst, std::abs(got[n] - std::sin(w * static_cast<double>(n))));
    EXPECT_LT(worst, 0.01);
}

TEST(RobustAxis, StopsWhenCancelled) {
    const std::vector<float> x = ramp(1000);
    const RobustSpanSamples suspect(x);
    std::atomic<bool> cancel{true};
    TaskControl control;
    control.cancel = &cancel;
    const auto axis = robustOntoAxis(suspect, 1000, {{0, 1000, 0, 1.0}}, 100, false, control);
    ASSERT_FALSE(axis);
    EXPECT_EQ(axis.kind(), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace sonavell
