#pragma once
// The suspect moved onto the original's time axis along a map of straight stretches, so that the
// detector reads it sample by sample against the original: sample n of the result plays with sample n of
// the original, zero where nothing maps.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "base/TaskControl.h"
#include "watermark/robust/RobustSamples.h"
#include "watermark/robust/RobustTimeMap.h"

namespace sonavell {

// The suspect on the original's axis when it is only shifted (a straight map at speed 1): sample n is
// the suspect's n - shift on [from, to), zero elsewhere, as a copy moved there would hold.
class RobustShiftedSamples final : public RobustSamples {
public:
    RobustShiftedSamples(const RobustSamples& x, long shift, long from, long to, std::size_t size)
        : x_(x), shift_(shift), from_(from), to_(to), size_(size) {}
    std::size_t size() const override { return size_; }
    void read(std::size_t from, std::span<float> out) const override;

private:
    const RobustSamples& x_;
    long shift_, from_, to_;
    std::size_t size_;
};

// A stretch this close to speed 1 over its length (in samples of drift) is the suspect shifted.
bool robustOnlyShifted(const RobustMappedStretch& s);

struct RobustOnAxis {
    RobustSampleStore samples;                 // originalSize samples
    std::vector<std::pair<long, long>> spans;  // the original's [from, to) that hold the suspect, in order
};

// The suspect moved onto an axis of originalSize samples along `stretches`, taken in the original's
// order: shifted where a stretch plays at speed 1, resampled where it does not. A passage the original
// repeats is written once; a stretch that lands on less than `shortest` samples is left out. Stops with
// Cancelled when `control` asks.
Result<RobustOnAxis> robustOntoAxis(const RobustSamples& suspect, std::size_t originalSize,
                                    const std::vector<RobustMappedStretch>& stretches, long shortest,
                                    bool onDisk, const TaskControl& control);

}  // namespace sonavell
