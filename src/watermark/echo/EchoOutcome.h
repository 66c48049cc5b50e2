#pragma once
// What a front end needs of byte-echo mode: its settings' ranges and presets, and the figures it reports.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/PcmFormat.h"

namespace sonavell {

// Amplitude presets: "Continues Musical Audio Signal", "Fast Speech Audio Signal", "Slow Speech Audio
// Signal".
constexpr std::array<double, 3> kAlphaPresets{0.3, 0.5, 0.8};

// Slider value (microseconds) in milliseconds.
constexpr double getDelay(int sliderMicros) { return sliderMicros / 1000.0; }

// The delay slider: 500 to 1000 microseconds in steps of 100.
constexpr int kDelayMinMicros = 500;
constexpr int kDelayMaxMicros = 1000;
constexpr int kDelayStepMicros = 100;

// d = trunc(V / 1000.0 * rate / 1000.0) in double, left to right; a rate that is not a usable number gives 0.
struct DelayBytes {
    double nilaiDelay;  // unrounded delay in sample periods
    int d;              // truncated toward zero: the echo distance in bytes
};

struct EmbedReport {
    std::size_t start = 0;  // first non-zero byte
    std::size_t bitsWritten = 0;
    std::size_t lastWritten = 0;  // index of the last byte written (when bitsWritten > 0)
};

struct StreamEmbedOutcome {
    PcmFormat format;      // decoded format of the cover
    DelayBytes delay{};    // d and nilaiDelay for the cover's sample rate
    std::size_t bits = 0;  // panjangbit
    EmbedReport report;
    double snrDb = 0.0;  // marked PCM against the decoded cover
    std::int64_t mp3Bytes = 0;
};

// What a byte-echo reading found besides the bytes.
struct EchoExtractFigures {
    std::string ext;        // the watermark file's extension, case kept; "txt" means text
    int mark = 0;           // the estimated echo delay in bytes
    std::int64_t bits = 0;  // PanjangWM
};

}  // namespace sonavell
