#pragma once
// Robust-mode embedding: one coded bit per slot as the sign of a short echo of each channel into itself
// (antipodal echo), signs cross-faded at slot edges, the frame repeated over the whole audio.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/Result.h"
#include "watermark/robust/RobustFraming.h"
#include "watermark/robust/RobustParams.h"

namespace sonavell {

struct RobustEmbedReport {
    std::size_t payloadBytes = 0;
    std::size_t capacity = 0;    // bytes this audio carries at this strength
    std::size_t slotCount = 0;   // slots in the audio (not "slots": Qt front ends include this)
    std::size_t frameSlots = 0;  // slots of one frame
    double repetitions = 0.0;    // slots / frameSlots
    std::size_t clipped = 0;     // samples held at full scale instead of wrapping around
    double snrDb = 0.0;          // marked against the cover
};

// Marks interleaved 16-bit little-endian PCM (`channels` 1 or 2) in place. A payload larger than the
// capacity is refused with the capacity in bytes and the PCM left untouched.
Result<RobustEmbedReport> robustEmbed(std::span<int8_t> pcm, int rate, int channels,
                                      const RobustPayload& payload, RobustStrength strength);

}  // namespace sonavell
