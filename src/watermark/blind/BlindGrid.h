#pragma once
// Where the blind detector places a block grid: a block origin in scan samples as the frame shift and block
// phase the spectra are read at, and the origin refined by hill-climbing a pilot score.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "watermark/blind/BlindMark.h"

namespace sonavell {

// A block origin p in scan samples (may be negative) as a frame shift in [0, kBlindScanFrame) and the block
// phase of the frame there. With the frame step scaled by `hop` (a tempo or pitch change), the shift lies
// within one scaled step.
inline std::pair<std::size_t, std::size_t> blindSplitOrigin(std::int64_t p, double hop) {
    constexpr auto N = static_cast<std::int64_t>(kBlindScanFrame);
    constexpr auto F = static_cast<std::int64_t>(kBlindBlockFrames);
    if (hop != 1.0) {
        const double step = static_cast<double>(N) * hop;
        const auto k = static_cast<std::int64_t>(std::ceil(-static_cast<double>(p) / step));
        const std::int64_t shift =
            std::max<std::int64_t>(0, std::llround(static_cast<double>(p) + static_cast<double>(k) * step));
        return {static_cast<std::size_t>(shift), static_cast<std::size_t>(((k % F) + F) % F)};
    }
    const std::int64_t shift = ((p % N) + N) % N;
    const std::int64_t frames = (shift - p) / N;
    return {static_cast<std::size_t>(shift), static_cast<std::size_t>(((frames % F) + F) % F)};
}

// Hill-climbs a block origin on a pilot score in steps of 10, 3 and 1 samples, two steps either way.
template <class Score>
std::int64_t blindRefineOrigin(std::int64_t origin, const Score& score) {
    double bestScore = score(origin);
    for (const std::int64_t step : {10, 3, 1}) {
        const std::int64_t centre = origin;
        for (std::int64_t d = -2 * step; d <= 2 * step; d += step) {
            if (d == 0) continue;
            const double s = score(centre + d);
            if (s > bestScore) {
                bestScore = s;
                origin = centre + d;
            }
        }
    }
    return origin;
}

}  // namespace sonavell
