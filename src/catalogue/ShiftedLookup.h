#pragma once
// A copy resampled to play faster or slower, or pitch-shifted, no longer fingerprints like its original:
// Chromaprint's items follow the chroma, which such an edit moves. When the lookup as it is finds nothing,
// the suspect is looked up again as if played back at each factor of a small grid (its samples taken at
// rate / factor, which Chromaprint resamples), and the best match across the grid is kept. A factor undoes
// a speed change exactly, and a pitch shift up to the tempo it leaves (the same factor), which the
// lookup's block-wise comparison and the detector's short runs take.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/Result.h"
#include "catalogue/Catalogue.h"

namespace sonavell {

// The grid: every kShiftStepCents up to kShiftMaxCents either way (factors 0.891 to 1.122 at 200 cents,
// which spans speeds 0.9 to 1.1), nearest 1 first, 1 itself left out. A copy's original gets most of its
// index votes within about 5 cents of its factor, hardly any 10 cents off (a copy slowed to 0.95, -88.8
// cents, had 84 votes at -90, 3 at -100 and none at -80, where chance gave others 5): so a step of 10.
inline constexpr double kShiftStepCents = 10.0;
inline constexpr double kShiftMaxCents = 200.0;
std::vector<double> shiftFactors();

// An original the suspect resembles at one factor of the grid.
struct ShiftedCandidate {
    double factor = 1.0;  // played `factor` times slower, the suspect matches: its speed (or pitch) factor
    CatalogueMatch match;
};

struct ShiftedMatch {
    // Each original the same recording at some factor, once, at the factor it matched best; best first. Not
    // one factor's list alone: a slowed copy can resemble some other original more at a factor further off.
    std::vector<ShiftedCandidate> candidates;
};

// The suspect's length fingerprinted at each factor: its middle, which finds it as an excerpt does (10 s
// missed a quarter of the copies slowed to 0.95 at 1000 originals; 30 s none).
inline constexpr double kShiftExcerptSeconds = 30.0;
// That middle of interleaved 16-bit PCM.
std::span<const std::int16_t> shiftExcerpt(std::span<const std::int16_t> pcm, int rate, int channels);

// The middle kShiftExcerptSeconds of a suspect of `seconds` (its duration, from its fingerprint), decoded
// alone: the rest is read through and dropped, so an hour-long suspect costs no more memory than 30 s.
struct SuspectExcerpt {
    std::vector<std::int16_t> pcm;  // interleaved
    int rate = 0;
    int channels = 0;
};
Result<SuspectExcerpt> readShiftExcerpt(const std::filesystem::path& suspect, double seconds);

// At most `best` candidates; nullopt when no factor of the grid finds the same recording. `seconds`: the
// suspect's duration. The error's kind: Input.
Result<std::optional<ShiftedMatch>> lookupShifted(Catalogue& catalogue, const std::filesystem::path& suspect,
                                                  double seconds, std::size_t best);

}  // namespace sonavell
