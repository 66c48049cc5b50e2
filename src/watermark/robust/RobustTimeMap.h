#pragma once
// Where each stretch of a suspect copy comes from in the original: a time map made of straight pieces
// (offset and speed), found by block matching of loudness envelopes and refined by cross-correlation of
// short pieces at the full rate. What maps nowhere (cut out, inserted, other music) is left out.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/Result.h"
#include "watermark/robust/RobustSamples.h"

namespace sonavell {

// Suspect samples [suspectFrom, suspectTo) play the original from originalAt on at `speed` original
// samples per suspect sample (1.02: the copy was sped up by 2 %).
struct RobustMappedStretch {
    double suspectFrom = 0.0, suspectTo = 0.0;
    double originalAt = 0.0;
    double speed = 1.0;
    double originalOf(double t) const { return originalAt + speed * (t - suspectFrom); }
    double length() const { return suspectTo - suspectFrom; }
};

struct RobustTimeMap {
    std::vector<RobustMappedStretch> stretches;  // in suspect order, not overlapping
    // Suspect samples whose loudness envelope follows the original on some straight line, whether or not
    // the full-rate signal does (it does not after a change of tempo or pitch).
    double envelopeSamples = 0.0;
    // The straight lines those stretches follow by loudness (offset and speed good to some 10 ms and a few
    // thousandths), for a finer map where the full-rate signal does not lie on them.
    std::vector<RobustMappedStretch> envelopeLines;
    // Where the original repeats what the copy plays, the maps along the other repeats' lines, heaviest
    // first: the loudness and the signal fit each about as well, and only the mark tells which is right.
    std::vector<std::vector<RobustMappedStretch>> alternatives;
    double mappedSamples() const;  // of the suspect
    double meanSpeed() const;      // weighted by length; 1 when nothing maps
    // Places where the copy jumps in the original between two neighbouring stretches.
    std::size_t cuts() const;
};

// Both signals mid (mean of the channels) at the same rate. Reads them piece by piece. `envelopeDone`, when
// given, is called with the map's envelope figures (envelopeSamples, envelopeLines: final) before the
// slower refinement of the lines, so that work needing only those can start early.
RobustTimeMap robustTimeMap(const RobustSamples& suspect, const RobustSamples& original, int rate,
                            const std::function<void(const RobustTimeMap&)>& envelopeDone = {});
RobustTimeMap robustTimeMap(std::span<const float> suspect, std::span<const float> original, int rate);

// Where the whole copy plays the whole original on one straight line (unmodified, re-encoded, filtered,
// or played faster or slower as a whole): the line its length suggests, refined on a few dozen pieces,
// when two thirds of its sounding pieces lie on it. Nothing otherwise. Cheap.
std::optional<RobustMappedStretch> robustStraightLine(const RobustSamples& suspect,
                                                      const RobustSamples& original, int rate);

// Where a window of the original is this much quieter (in energy) than the piece of the copy placed in it,
// it is not where the piece came from: over digital silence a normalised correlation is rounding divided by
// nearly nothing and passes for a perfect match. (A copy 40 dB louder than its original is not served.)
constexpr double kRobustQuietWindow = 1e-4;
// A piece of the copy with less energy than this per sample is silence and is placed nowhere.
constexpr double kRobustSilentPiece = 1e-12;

// Two stretches play the original on one line, with no jump between them (a pause of the copy between
// them is no jump).
bool robustOnOneLine(const RobustMappedStretch& x, const RobustMappedStretch& y);

// The smallest size from n on with no prime factor above 7 (fast for FFTW).
std::size_t robustFastSize(std::size_t n);

}  // namespace sonavell
