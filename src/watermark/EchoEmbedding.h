#pragma once
// Echo embedding: one sign-modulated echo byte per watermark bit, written d bytes after each walk position.
// Window-free; the embedding window and the command line call it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/Result.h"

namespace sonavell {

// Amplitude presets: "Continues Musical Audio Signal", "Fast Speech Audio Signal", "Slow Speech Audio Signal".
constexpr std::array<double, 3> kAlphaPresets{0.3, 0.5, 0.8};

// Slider value (microseconds) in milliseconds.
constexpr double getDelay(int sliderMicros) { return sliderMicros / 1000.0; }

// d = trunc(V / 1000.0 * rate / 1000.0) in double, left to right; a rate that is not a usable number gives 0.
struct DelayBytes {
    double nilaiDelay;  // unrounded delay in sample periods
    int d;              // truncated toward zero: the echo distance in bytes
};
DelayBytes MakeDelay(int sliderMicros, double sampleRate);

// The delay slider: 500 to 1000 microseconds in steps of 100.
constexpr int kDelayMinMicros = 500;
constexpr int kDelayMaxMicros = 1000;
constexpr int kDelayStepMicros = 100;

// The distinct echo distances (bytes, at least 1) that the slider's values give at `sampleRate`, ascending.
std::vector<int> sliderDelays(double sampleRate);

// The byte the embedding writes one delay after a walk position whose original byte is r (r != 0).
int8_t echoByte(int r, int bit, double alpha);

struct EmbedReport {
    std::size_t start = 0;         // first non-zero byte
    std::size_t bitsWritten = 0;
    std::size_t lastWritten = 0;   // index of the last byte written (when bitsWritten > 0)
};

// Writes `bits` (0/1) into `signal` in place. Checks first that the walk fits the signal (a non-zero byte
// exists and every written position lies inside it); when it does not, nothing is written and the error says why.
// Values are read from the original bytes throughout (the one overwritten byte that the walk can read again is
// kept aside), so no copy of the signal is made. Refuses d < 1 and a non-finite alpha.
Result<EmbedReport> KykDiBuku(std::span<int8_t> signal, std::span<const int> bits, double alpha, int d);

// Sees every byte the embedding writes: its position, the byte it replaces and the byte written.
using WriteObserver = std::function<void(std::size_t pos, int8_t before, int8_t after)>;
Result<EmbedReport> KykDiBuku(std::span<int8_t> signal, std::span<const int> bits, double alpha, int d,
                              const WriteObserver& observer);

}  // namespace sonavell
