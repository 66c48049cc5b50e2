// The time map chosen from refined stretches: the heaviest line first, strays left out, a repeat's line
// as a map of its own.
#include <gtest/gtest.h>

#include <vector>

#include "watermark/robust/RobustMapChoice.h"

namespace sonavell {
namespace {

constexpr double kProbe = 1000.0;

TEST(RobustMapChoice, TheHeaviestLineLeadsAndARepeatIsAnAlternative) {
    // The copy plays [0, 20000) of the original from 1000 on; the original repeats its first half from
    // 31000 on. A stray overlaps the first stretch, a tail overlaps the second a little, a scrap is short.
    const RobustMappedStretch a{0, 10000, 1000, 1.0}, b{10000, 20000, 11000, 1.0},
        repeat{0, 10000, 31000, 1.0}, stray{4000, 6000, 70000, 1.0}, tail{19500, 25000, 50000, 1.0},
        scrap{25000, 25500, 90000, 1.0};
    const std::vector<RobustCandidate> candidates{{stray, 2}, {repeat, 18}, {tail, 5},
                                                  {b, 15},    {a, 20},      {scrap, 4}};
    RobustTimeMap map;
    robustChooseMaps(candidates, kProbe, map);

    ASSERT_EQ(map.stretches.size(), 3u);
    EXPECT_EQ(map.stretches[0].originalAt, a.originalAt);
    EXPECT_EQ(map.stretches[1].originalAt, b.originalAt);
    // The tail and the stretch before it meet half way, each still on its own line.
    EXPECT_EQ(map.stretches[1].suspectTo, 19750.0);
    EXPECT_EQ(map.stretches[2].suspectFrom, 19750.0);
    EXPECT_EQ(map.stretches[2].originalAt, tail.originalOf(19750.0));

    // The repeat's line is heavy enough to read too: the repeat in place of the first stretch, the rest
    // as before. The tail's line is too light for a map of its own.
    ASSERT_EQ(map.alternatives.size(), 1u);
    const auto& other = map.alternatives[0];
    ASSERT_EQ(other.size(), 3u);
    EXPECT_EQ(other[0].originalAt, repeat.originalAt);
    EXPECT_EQ(other[1].originalAt, b.originalAt);
}

TEST(RobustMapChoice, NoCandidatesLeaveTheMapEmpty) {
    RobustTimeMap map;
    robustChooseMaps({}, kProbe, map);
    EXPECT_TRUE(map.stretches.empty());
    EXPECT_TRUE(map.alternatives.empty());
}

TEST(RobustMapChoice, OneLineIsOneLineAcrossAPause) {
    const RobustMappedStretch first{0, 10000, 500, 1.0};
    // After a gap of 2000 samples the copy plays on along the same line.
    EXPECT_TRUE(robustOnOneLine(first, {12000, 20000, 12500, 1.0}));
    EXPECT_FALSE(robustOnOneLine(first, {12000, 20000, 14500, 1.0}));   // a jump in the original
    EXPECT_FALSE(robustOnOneLine(first, {12000, 20000, 12500, 1.01}));  // another speed
}

}  // namespace
}  // namespace sonavell
