#pragma once
// Robust-mode detection with the original: align, fit the channel, whiten, read one soft value per slot,
// fold the repetitions and decode. The payload comes back exactly or not at all.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/BigBuffer.h"
#include "base/Result.h"
#include "base/TaskControl.h"
#include "watermark/robust/RobustFraming.h"
#include "watermark/robust/RobustParams.h"
#include "watermark/robust/RobustSamples.h"
#include "watermark/shared/Samples.h"

namespace sonavell {

// Interleaved 16-bit little-endian PCM of one whole audio file.
struct RobustAudio {
    std::span<const int8_t> pcm;
    int rate = 0;
    int channels = 0;
};

// What the diagnostics suggest when nothing decodes.
enum class RobustFinding {
    WrongOriginal,  // almost nothing of it maps onto the original: not a copy of this original
    Unmarked,       // this original's audio, but no echo stronger than the codec's floor
    Degraded,       // this original's audio with an echo too weak or damaged to decode
};

// What the detector saw, for telling "too degraded" from "not marked" or "wrong original".
struct RobustDiagnostics {
    double suspectSeconds = 0.0;   // the suspect's length
    double mappedSeconds = 0.0;    // of it, what maps onto the original
    double envelopeSeconds = 0.0;  // of it, what follows the original in loudness alone
    double speed = 1.0;            // how fast it plays the original (1.02: sped up by 2 %)
    std::size_t cuts = 0;          // jumps in the original between neighbouring mapped stretches
    bool runs = false;   // mapped in short runs (a tempo change or pitch shift), not on straight stretches
    double scale = 1.0;  // inside those runs, original samples per suspect sample (a pitch shift's factor)
    long lag = 0;        // samples the suspect is shifted against the original (its longest mapped stretch)
    double gain = 0.0;   // channel gain from the original to the suspect
    double fit = 0.0;    // share of the suspect's band-limited energy the channel fit explains (0..1)
    double strength = 0.0;  // mean |soft value| against the same away from the echo's delay: about 1 unmarked
    // Maps read in turn where the original repeats what the copy plays (1: one map), and which of them
    // gave the payload (1 = the first; 0 = none).
    std::size_t places = 1, readAt = 0;
    std::string repeats() const;  // "3 places repeat this passage; read at the 2nd", or "" for one place
    double pitchCents() const;    // of `scale`: 0 unless a pitch shift was found
    std::string mapping()
        const;  // "mapped 48.2 s of 60.0 s, speed 1.020, 2 cuts" (", in short runs, pitch +50 cents")
    std::string figures() const;  // the mapping and the figures above in one line
    RobustFinding finding() const;
    bool littleMaps() const;   // almost nothing maps sample by sample
    std::string line() const;  // the figures and what they suggest
};

// What the detector can tell of the strength a mark was made with: its slot grid. Gentle and normal share
// one and differ only in the echo's amplitude, which a codec lowers, so they are one class here.
enum class RobustFoundStrength { GentleOrNormal, Dense };

// The class a mark made at `strength` is found as.
RobustFoundStrength foundStrengthOf(RobustStrength strength);
// "gentle or normal", "dense".
std::string_view foundStrengthName(RobustFoundStrength strength);

struct RobustDetection {
    TypedPayload payload;
    RobustFoundStrength strength = RobustFoundStrength::GentleOrNormal;
    RobustDiagnostics diagnostics;
};

// A search that ran: the detection, or none with what was seen. An error only for unusable audio.
struct RobustSearch {
    std::optional<RobustDetection> found;
    RobustDiagnostics diagnostics;
    // The soft values per slot on each slot grid (gentle and normal, dense), for measuring the channel.
    std::vector<float> wideSoft, denseSoft;
};
Result<RobustSearch> robustSearch(const RobustAudio& marked, const RobustAudio& original);

// One file's audio as the detector reads it: the mean of its channels, full scale 1.
struct RobustSignal {
    BigVector<float> mid;
    int rate = 0;
};
RobustSignal robustMid(const RobustAudio& audio);
// The search over signals it may overwrite: no copies of a long file. Stops with Cancelled when `control`
// asks; reports progress on the calling thread.
Result<RobustSearch> robustSearch(RobustSignal marked, RobustSignal original,
                                  const TaskControl& control = {});
// The same over two signals at one rate read piece by piece: the detection streams along the time map,
// holding neither whole. onDisk: the suspect moved onto the original's axis goes to a temporary file too.
// A read of either that fails is the caller's to check afterwards (RobustSampleStore::status).
Result<RobustSearch> robustSearch(const RobustSamples& marked, const RobustSamples& original, int rate,
                                  bool onDisk, const TaskControl& control = {});

// The same with "no watermark found: " followed by the diagnostic line as the error when nothing decodes.
Result<RobustDetection> robustDetect(const RobustAudio& marked, const RobustAudio& original);

}  // namespace sonavell
