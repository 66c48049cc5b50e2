#pragma once
// The edits of short-video apps and DJ software, for the blind mode's tests: a tempo change that keeps the
// pitch (WSOLA, as `sox tempo` makes it) and a pitch shift that keeps the tempo (the same stretch, then a
// resampling, as `sox pitch`). Interleaved 16-bit PCM; deterministic.
#include "base/PcmFormat.h"

namespace sonavell::test {

// Played `tempo` times as fast (1.03: 3 % shorter), the pitch kept.
PcmBytes tempoChangedPcm(const PcmBytes& pcm, int channels, double tempo);

// Every frequency moved by `cents` (100 a semitone), the length kept.
PcmBytes pitchShiftedPcm(const PcmBytes& pcm, int channels, int rate, double cents);

}  // namespace sonavell::test
