#pragma once
// What robust mode reports: the embedding's figures and what the detector saw. Only the standard library
// and base, so the front doors' types can carry them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/LameBitrate.h"
#include "watermark/robust/RobustParams.h"

namespace sonavell {

struct RobustEmbedReport {
    std::size_t payloadBytes = 0;
    std::size_t capacity = 0;      // bytes this audio carries at this strength
    std::size_t slotCount = 0;     // slots in the audio (not "slots": Qt front ends include this)
    std::size_t frameSlots = 0;    // slots of one frame
    double repetitions = 0.0;      // slots / frameSlots
    std::size_t clipped = 0;       // samples held at full scale instead of wrapping around
    double snrDb = 0.0;            // marked against the cover
    double shortestExcerpt = 0.0;  // seconds: any excerpt this long carries the whole payload
};

// What a cover offers before anything is embedded: its length and rate, hence the capacity per strength.
struct RobustCoverInfo {
    std::int64_t frames = 0;
    int rate = 0;
    int channels = 0;
    std::int64_t capacity(RobustStrength strength) const { return robustCapacity(frames, rate, strength); }
};

struct RobustEmbedOutcome {
    RobustEmbedReport report;
    int rate = 0;
    int channels = 0;
    std::int64_t mp3Bytes = 0;
    LameBitrate written;  // the bit rate the marked MP3 was encoded at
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

// What a robust reading saw: the slot grid found, and the detector's figures (found or not).
struct RobustExtractFigures {
    RobustFoundStrength strength = RobustFoundStrength::GentleOrNormal;
    RobustDiagnostics diagnostics;
};

// "gentle or normal", "dense".
std::string_view foundStrengthName(RobustFoundStrength strength);

}  // namespace sonavell
