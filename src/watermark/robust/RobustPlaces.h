#pragma once
// The places a search reads a copy at, after the straight line: the maps of straight stretches a time map
// gives, and whether short runs are worth placing when none of them reads.
#include <optional>
#include <vector>

#include "watermark/robust/RobustDetect.h"
#include "watermark/robust/RobustTimeMap.h"

namespace sonavell {

using RobustMap = std::vector<RobustMappedStretch>;

// `into` with the figures of one map: what it maps, its mean speed, its cuts.
RobustDiagnostics robustMapFigures(const RobustMap& map, RobustDiagnostics into, double rate);

// The time map's own map, then those along the other repeats' lines; empty ones, and one that is the
// straight line read already, left out.
std::vector<RobustMap> robustPlacesToRead(const RobustTimeMap& map,
                                          const std::optional<RobustMappedStretch>& straight);

// Short runs are worth placing when the loudness follows the original for clearly longer than the full-rate
// signal does (a tempo change or a pitch shift).
bool robustShortRunsWorthTrying(const RobustTimeMap& map, double suspectSamples, double rate);

// The speed the loudness follows the original at, weighted by length; 1 when it follows nowhere.
double robustEnvelopeSpeed(const RobustTimeMap& map);

}  // namespace sonavell
