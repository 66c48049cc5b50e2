#pragma once
// The three strengths of the robust mode and the echo geometry each gives at a sample rate.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sonavell {

enum class RobustStrength { Gentle, Normal, Dense };

constexpr RobustStrength kRobustStrengths[] = {RobustStrength::Gentle, RobustStrength::Normal,
                                               RobustStrength::Dense};

// Slot, delay and cross-fade in samples at the given rate, scaled from their 44.1 kHz values
// (slot 1024 or 256, delay 40, fade 256 or 64).
struct RobustGeometry {
    int slot = 0;
    int delay = 0;
    int fade = 0;
    double alpha = 0.0;
};

RobustGeometry robustGeometry(RobustStrength strength, int rate);

// "gentle", "normal", "dense"; parseStrength ignores case.
std::string_view strengthName(RobustStrength strength);
std::optional<RobustStrength> parseStrength(std::string_view name);

// Largest payload in bytes a cover of `frames` sample frames at `rate` carries at `strength`; 0 when
// none fits.
std::int64_t robustCapacity(std::int64_t frames, int rate, RobustStrength strength);
// The same for a cover of `slots` whole slots of the strength's geometry.
std::size_t robustCapacityOfSlots(std::size_t slots, RobustStrength strength);

// Seconds of audio that hold one whole frame of a payload of `bytes` at `strength`, with the detector's
// margins at the ends: any excerpt that long carries the whole payload (once, with nothing to fold).
double robustShortestExcerpt(std::size_t bytes, int rate, RobustStrength strength);

}  // namespace sonavell
