#pragma once
// The time map chosen from stretches refined on the full-rate signal. Where the original repeats a
// passage, a stretch of the copy maps onto each repeat about equally well: the copy is taken to play on
// along one line where it can, and the other lines nearly as heavy become maps of their own.
#include <cstddef>
#include <vector>

#include "watermark/robust/RobustTimeMap.h"

namespace sonavell {

// A stretch with the number of pieces (anchors) that support it.
struct RobustCandidate {
    RobustMappedStretch stretch;
    std::size_t support = 0;
};

// map.stretches: along the heaviest line (a line's weight is the support of all the stretches on it), then
// the rest by weight; one that overlaps those taken by more than `probe` suspect samples is a stray and
// left out, neighbours that still overlap meet half way, and what is left shorter than `probe` goes.
// map.alternatives: the same along up to kRobustAlternatives other lines of at least kRobustAlternativeShare
// of the heaviest's weight.
void robustChooseMaps(const std::vector<RobustCandidate>& candidates, double probe, RobustTimeMap& map);

constexpr std::size_t kRobustAlternatives = 4;
constexpr double kRobustAlternativeShare = 0.25;

}  // namespace sonavell
