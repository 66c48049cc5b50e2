// The places a search reads a copy at after the straight line, and when short runs are worth placing.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "watermark/robust/RobustPlaces.h"

namespace sonavell {
namespace {

constexpr double kRate = 1000.0;

// The straight line read already is not read again at the time map's place or a repeat's; an empty map
// is left out; the others keep their order, the time map's own first.
TEST(RobustPlaces, TheStraightLineIsNotReadTwice) {
    const RobustMappedStretch straight{0, 10000, 500, 1.0};
    const RobustMap same{{500, 9800, 1000, 1.0}};       // on the line, 93 % of its length
    const RobustMap shorter{{0, 8000, 500, 1.0}};       // on the line but 80 %: another reading
    const RobustMap elsewhere{{0, 10000, 20500, 1.0}};  // a repeat further on
    const RobustMap faster{{0, 10000, 500, 1.001}};     // another speed
    RobustTimeMap map;
    map.stretches = same;
    map.alternatives = {{}, elsewhere, shorter, faster};
    const std::vector<RobustMap> places = robustPlacesToRead(map, straight);
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0][0].originalAt, elsewhere[0].originalAt);
    EXPECT_EQ(places[1][0].length(), shorter[0].length());
    EXPECT_EQ(places[2][0].speed, faster[0].speed);
    // With no straight line, the time map's own place comes first.
    const std::vector<RobustMap> all = robustPlacesToRead(map, std::nullopt);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0][0].originalAt, same[0].originalAt);
}

TEST(RobustPlaces, FiguresOfAMap) {
    RobustDiagnostics before;
    before.suspectSeconds = 30.0;
    // 10 s at speed 1, then a cut, then 5 s at speed 1.03.
    const RobustMap map{{0, 10000, 0, 1.0}, {10000, 15000, 40000, 1.03}};
    const RobustDiagnostics d = robustMapFigures(map, before, kRate);
    EXPECT_DOUBLE_EQ(d.mappedSeconds, 15.0);
    EXPECT_DOUBLE_EQ(d.speed, (10.0 + 5.0 * 1.03) / 15.0);
    EXPECT_EQ(d.cuts, 1u);
    EXPECT_EQ(d.suspectSeconds, 30.0);
}

// Short runs only when the loudness follows the original clearly longer than the signal maps: by 2 s, or
// by a tenth of the copy when that is more.
TEST(RobustPlaces, ShortRunsWhenTheLoudnessFollowsFurther) {
    struct Case {
        double envelopeSeconds, mappedSeconds, suspectSeconds;
        bool lines, worth;
    };
    const Case cases[] = {
        {20.0, 5.0, 15.0, true, true},      // a tempo change: the signal maps little
        {20.0, 18.5, 15.0, true, false},    // within 2 s
        {20.0, 17.5, 15.0, true, true},     //
        {100.0, 91.0, 100.0, true, false},  // within a tenth of a long copy
        {100.0, 89.0, 100.0, true, true},   //
        {20.0, 5.0, 15.0, false, false},    // no line to place runs along
    };
    for (const Case& c : cases) {
        RobustTimeMap map;
        map.envelopeSamples = c.envelopeSeconds * kRate;
        map.stretches = {{0, c.mappedSeconds * kRate, 0, 1.0}};
        if (c.lines) map.envelopeLines = {{0, c.envelopeSeconds * kRate, 0, 1.0}};
        EXPECT_EQ(robustShortRunsWorthTrying(map, c.suspectSeconds * kRate, kRate), c.worth)
            << c.envelopeSeconds << " " << c.mappedSeconds;
    }
}

TEST(RobustPlaces, EnvelopeSpeedIsWeightedByLength) {
    RobustTimeMap map;
    EXPECT_EQ(robustEnvelopeSpeed(map), 1.0);
    map.envelopeLines = {{0, 3000, 0, 1.1}, {3000, 4000, 5000, 0.9}};
    EXPECT_DOUBLE_EQ(robustEnvelopeSpeed(map), (3.0 * 1.1 + 0.9) / 4.0);
}

}  // namespace
}  // namespace sonavell
