#pragma once
// Generated audio that behaves like real programme material for the robust mode's tests and benchmark:
// a melody with harmonics, bass and percussion, or speech-like voiced syllables with pauses.
// Deterministic: the same arguments give the same bytes on every run.
#include <cstdint>

#include "base/PcmFormat.h"

namespace sonavell::test {

// Notes of a scale with decaying harmonics over a bass line and noise bursts; channel 1 is panned
// differently from channel 0. Peak about 0.6 of full scale.
PcmBytes musicPcm(int rate, int channels, double seconds, uint32_t seed);

// Pulse-train voice through moving formants, syllables of about 0.2 s and a pause every 1.5 s.
PcmBytes speechPcm(int rate, int channels, double seconds, uint32_t seed);

// The edit "resample": interleaved 16-bit PCM from `from` Hz to `to` Hz through libsoxr (very high
// quality, as an audio editor would). Throws std::runtime_error when soxr fails.
PcmBytes resampledPcm(const PcmBytes& pcm, int channels, int from, int to);

}  // namespace sonavell::test
