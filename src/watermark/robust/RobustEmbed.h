#pragma once
// Robust-mode embedding: one coded bit per slot as the sign of a short echo of each channel into itself
// (antipodal echo), signs cross-faded at slot edges, the frame repeated over the whole audio.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"
#include "watermark/robust/RobustFraming.h"
#include "watermark/robust/RobustOutcome.h"
#include "watermark/robust/RobustParams.h"

namespace sonavell {

// A marking applied piece by piece, so that it can start while the cover is still being decoded and an
// encoder can take each piece as soon as it is marked. The pieces give the same samples as one pass.
class RobustMarker {
public:
    // Fails only for a rate or a channel count that cannot be marked.
    static Result<RobustMarker> plan(int rate, int channels, const TypedPayload& payload,
                                     RobustStrength strength);

    // The cover's length in sample frames, once known, before its last piece is marked. Refuses a payload
    // larger than the capacity (with the capacity in bytes), then one the frame cannot carry.
    Status setLength(std::size_t frames);
    // False when the payload cannot be framed at all: nothing can be marked, and setLength says why.
    bool framed() const { return !frame_.empty(); }

    // Marks the next frames of the cover, interleaved 16-bit little-endian PCM, in place. Until the length
    // is set, `ahead` frames must be known to follow the piece: the signs near its end depend on whether
    // the next slot is whole (two slots of look-ahead are enough).
    void mark(std::span<int8_t> pcm, std::size_t ahead = 0);
    std::size_t marked() const { return done_; }
    // Final once every frame is marked.
    const RobustEmbedReport& report() const { return report_; }

private:
    RobustMarker() = default;
    double mix(std::size_t n) const;
    double signOfSlot(std::size_t k) const;

    RobustGeometry geo_;
    RobustStrength strength_ = RobustStrength::Normal;
    std::size_t channels_ = 0;
    bool lengthKnown_ = false;
    std::size_t wholeSlots_ = 0;  // slots known to be whole: all of them once the length is set
    std::vector<uint8_t> frame_;
    std::string frameError_;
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
                                      const TypedPayload& payload, RobustStrength strength);

}  // namespace sonavell
