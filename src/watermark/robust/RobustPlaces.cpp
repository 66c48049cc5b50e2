/*
 * Turns a finished time map into what a search acts on: the maps to read in order, whether to go
 * on to short runs, and the figures to report.
 */
#include "watermark/robust/RobustPlaces.h"

#include <algorithm>
#include <cmath>

namespace sonavell {

RobustDiagnostics robustMapFigures(const RobustMap& map, RobustDiagnostics into, double rate) {
    RobustTimeMap m;
    // Wrapped in a time map only to borrow its sums; the other fields of `into` pass through
    // unchanged.
    m.stretches = map;
    into.mappedSeconds = m.mappedSamples() / rate;
    into.speed = m.meanSpeed();
    into.cuts = m.cuts();
    return into;
}

std::vector<RobustMap> robustPlacesToRead(const RobustTimeMap& map,
                                          const std::optional<RobustMappedStretch>& straight) {
    std::vector<RobustMap> maps;
    maps.push_back(map.stretches);
    maps.insert(maps.end(), map.alternatives.begin(), map.alternatives.end());
    const auto isStraight = [&](const RobustMap& m) {
        // A map on the same line but covering under 90 % of it is kept.
        return straight && m.size() == 1 && std::abs(m[0].speed - straight->speed) < 1e-4 &&
               std::abs(m[0].originalAt - straight->originalOf(m[0].suspectFrom)) < 2.0 &&
               m[0].length() >= 0.9 * straight->length();
    };
    std::erase_if(maps, [&](const auto& m) { return m.empty() || isStraight(m); });
    return maps;
}

bool robustShortRunsWorthTrying(const RobustTimeMap& map, double suspectSamples, double rate) {
    // The margin is 2 s up to a 20 s copy, then a tenth: 6 s for 60 s.
    return !map.envelopeLines.empty() &&
           map.envelopeSamples > map.mappedSamples() + std::max(2.0 * rate, 0.1 * suspectSamples);
}

double robustEnvelopeSpeed(const RobustTimeMap& map) {
    double w = 0.0, s = 0.0;
    for (const RobustMappedStretch& l : map.envelopeLines) {
        // Lines over the same passage each count here, whereas envelopeSamples merges them.
        w += l.length();
        s += l.length() * l.speed;
    }
    return w > 0 ? s / w : 1.0;
}

}  // namespace sonavell
