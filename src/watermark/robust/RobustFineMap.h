#pragma once
// A time map made of short runs, for copies whose loudness follows the original but whose signal does not
// lie on a few straight lines: a tempo change (a time stretch that keeps the pitch) copies runs of some
// 80 ms at speed 1 with jumps between them; a pitch shift does the same and plays each run at a scale.
// Short pieces of the suspect are placed in the original near the envelope's line; only runs of pieces
// that agree exactly are kept, the rest (splices, cross-fades, strays) are left out.
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "base/TaskControl.h"
#include "watermark/robust/RobustSamples.h"
#include "watermark/robust/RobustTimeMap.h"

namespace sonavell {

struct RobustFineRun {
    double suspectFrom = 0.0, suspectTo = 0.0;
    double offset = 0.0;  // original position of suspect t: offset + scale * t
    double originalOf(double t, double scale) const { return offset + scale * t; }
};

struct RobustFineMap {
    std::vector<RobustFineRun> runs;  // in suspect order, not overlapping
    double scale = 1.0;               // original samples per suspect sample inside a run
    double gain = 1.0;                // suspect against original, sign included
    // The scale the runs' own pieces give (median of the longer runs): a search's scale, refined.
    double measuredScale = 1.0;
    double mappedSamples() const;  // of the suspect
};

// Runs of pieces played at `scale` along the envelope's lines (RobustTimeMap::envelopeLines). Both searches
// stop early when `control` is cancelled; the caller checks it. A line's pieces are placed ahead on a few
// threads in batches of `batch` (0: the usual size); the runs are the same for any size.
RobustFineMap robustFineMap(const RobustSamples& suspect, const RobustSamples& original, int rate,
                            const std::vector<RobustMappedStretch>& lines, double scale,
                            const TaskControl& control = {}, std::size_t batch = 0);

// robustFineMap worked out on a thread of its own while the caller goes on: its transforms are planned
// on the constructing thread, so the map is the one robustFineMap gives. Until take() it places a line's
// pieces on that one thread (a guess that may be dropped costs one core), then on several. Dropped
// unused, it stops early.
class RobustFineMapAhead {
public:
    RobustFineMapAhead(const RobustSamples& suspect, const RobustSamples& original, int rate,
                       std::vector<RobustMappedStretch> lines, double scale, const TaskControl& control);
    ~RobustFineMapAhead();
    RobustFineMapAhead(const RobustFineMapAhead&) = delete;
    RobustFineMapAhead& operator=(const RobustFineMapAhead&) = delete;
    // Whether it works out the map of these lines at this scale.
    bool serves(const std::vector<RobustMappedStretch>& lines, double scale) const;
    // Waits for the map; once only, and only when serves() said so.
    RobustFineMap take();

private:
    struct Work;
    std::unique_ptr<Work> work_;
};

// The scale (original per suspect samples inside a run: 2^(cents/1200) of a pitch shift up by that
// many cents) at which pieces along the lines correlate best, searched within +-maxCents; with its mean
// piece score.
std::pair<double, double> robustFineScale(const RobustSamples& suspect, const RobustSamples& original,
                                          int rate, const std::vector<RobustMappedStretch>& lines,
                                          double maxCents, const TaskControl& control = {});

// The value of x between samples: a windowed sinc of +-16 samples. x[0] is sample `base`; what lies
// outside x reads as 0.
float robustInterpolate(const std::vector<float>& x, long base, double at);

}  // namespace sonavell
