#include "watermark/robust/RobustParams.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "watermark/robust/RobustFraming.h"

namespace sonavell {

namespace {

int scaled(int samplesAt44k, int rate, int atLeast) {
    return std::max(atLeast,
                    static_cast<int>(std::lround(samplesAt44k * static_cast<double>(rate) / 44100.0)));
}

}  // namespace

RobustGeometry robustGeometry(RobustStrength strength, int rate) {
    const bool dense = strength == RobustStrength::Dense;
    RobustGeometry g;
    g.slot = scaled(dense ? 256 : 1024, rate, 32);
    g.delay = scaled(40, rate, 2);
    // An even fade keeps its halves equal on both sides of a slot edge.
    g.fade = scaled(dense ? 64 : 256, rate, 8) & ~1;
    g.alpha = strength == RobustStrength::Gentle ? 0.035 : strength == RobustStrength::Normal ? 0.05 : 0.1;
    return g;
}

std::string_view strengthName(RobustStrength strength) {
    switch (strength) {
        case RobustStrength::Gentle:
            return "gentle";
        case RobustStrength::Normal:
            return "normal";
        case RobustStrength::Dense:
            return "dense";
    }
    return "normal";
}

std::optional<RobustStrength> parseStrength(std::string_view name) {
    // Case is ignored, as in mode names: "DENSE" and "Gentle" are what a user means.
    const auto same = [](std::string_view a, std::string_view b) {
        return std::ranges::equal(a, b, [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    };
    for (const RobustStrength s : kRobustStrengths) {
        if (same(strengthName(s), name)) return s;
    }
    return std::nullopt;
}

std::size_t robustCapacityOfSlots(std::size_t slots, RobustStrength strength) {
    // The gentle echo is 3 dB weaker than the normal one on the same slots: its frame repeats at least
    // twice, which folds that back, or it no longer reads after a change of tempo or a cut.
    return robustCapacityForSlots(strength == RobustStrength::Gentle ? slots / 2 : slots);
}

std::int64_t robustCapacity(std::int64_t frames, int rate, RobustStrength strength) {
    if (frames <= 0 || rate <= 0) return 0;
    const auto slots = static_cast<std::size_t>(frames / robustGeometry(strength, rate).slot);
    return static_cast<std::int64_t>(robustCapacityOfSlots(slots, strength));
}

double robustShortestExcerpt(std::size_t bytes, int rate, RobustStrength strength) {
    if (rate <= 0) return 0.0;
    const RobustGeometry g = robustGeometry(strength, rate);
    // Two slots cut at the excerpt's ends, the filters' edges (512 samples at 44.1 kHz) at both ends and
    // half a second for where the time map cannot place an end exactly; whole seconds, rounded up.
    const double slots = static_cast<double>(robustFrameSlots(bytes) + 2);
    // The time map wants a few seconds to match envelopes in.
    return std::max(4.0, std::ceil(slots * g.slot / rate + 2.0 * 512.0 / 44100.0 + 0.5));
}

}  // namespace sonavell
