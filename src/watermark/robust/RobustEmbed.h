#pragma once
// Robust-mode embedding: one coded bit per slot as the sign of a short echo of each channel into itself
// (antipodal echo), signs cross-faded at slot edges, the frame repeated over the whole audio.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// A marking planned for one cover of known length, applied piece by piece, so that an encoder can take
// each piece as soon as it is marked. The pieces give the same samples as one pass over the whole.
class RobustMarker {
public:
    // Refuses a payload larger than the capacity of `frames` sample frames, with the capacity in bytes.
    static Result<RobustMarker> plan(std::size_t frames, int rate, int channels, const RobustPayload& payload,
                                     RobustStrength strength);

    // Marks frames [marked(), to) of the cover's whole interleaved 16-bit little-endian PCM in place.
    void markUpTo(std::span<int8_t> pcm, std::size_t to);
    std::size_t marked() const { return done_; }
    // Final once every frame is marked.
    const RobustEmbedReport& report() const { return report_; }

private:
    RobustMarker() = default;
    double mix(std::size_t n) const;
    double signOfSlot(std::size_t k) const;

    RobustGeometry geo_;
    std::size_t channels_ = 0;
    std::size_t frames_ = 0;
    std::vector<uint8_t> frame_;
    std::vector<double> ramp_;
    std::vector<int16_t> history_;  // the cover's frames [done_ - delay, done_) before they were marked
    std::size_t done_ = 0;
    double signal_ = 0.0;
    double noise_ = 0.0;
    RobustEmbedReport report_;
};

// Marks interleaved 16-bit little-endian PCM (`channels` 1 or 2) in place. A payload larger than the
// capacity is refused with the capacity in bytes and the PCM left untouched.
Result<RobustEmbedReport> robustEmbed(std::span<int8_t> pcm, int rate, int channels,
                                      const RobustPayload& payload, RobustStrength strength);

}  // namespace sonavell
