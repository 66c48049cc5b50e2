#pragma once
// A simple masking model for the blind mark: 1024-sample Hann frames at 44.1 kHz, the host's power in
// 1-Bark bands spread with Schroeder's spreading function and lowered by a tonality-dependent offset
// (Johnston: 14.5 + band dB for a tone, 5.5 dB for noise, the frame's spectral flatness deciding). No
// absolute threshold: the playback level is unknown, so quiet passages count as fully exposed.
// Nobody here can listen; the marker keeps its changes under this threshold where it can, and the
// benchmark reports how often they still rise above it.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace sonavell {

class BlindMasking {
public:
    static constexpr int kBins = 1024 / 2 + 1;  // of a 1024-sample frame at 44.1 kHz
    static constexpr int kBands = 25;           // Bark bands 0..24 up to 22.05 kHz

    BlindMasking();

    // The Bark band of bin k.
    int bandOf(int k) const { return bandOf_[static_cast<std::size_t>(k)]; }

    // The masking threshold of each band from one frame's power spectrum (kBins values, any scale); the
    // thresholds come in the same scale, as band powers. An empty frame gives zeros.
    void thresholds(std::span<const float> power, std::array<float, kBands>& out) const;

private:
    std::array<int, kBins> bandOf_{};
    std::array<float, kBands * kBands> spread_{};  // [band * kBands + source]: linear spreading gain
};

struct BlindMaskingFrame {
    double nmrDb = 0.0;  // the mark's energy against the threshold in its worst band
    double seconds = 0.0;
    int band = 0;
};

struct BlindMaskingReport {
    std::size_t frames = 0;  // frames with music and a mark in the mark's band
    std::size_t over = 0;    // of them, those where the mark rises above the threshold in some band
    double meanWorstNmrDb = 0.0;
    std::vector<BlindMaskingFrame> worst;  // the worst frames, worst first
};

// Compares a marked copy with its cover, frame by frame in the mark's bands (mid signals at 44.1 kHz, the
// same length): what the benchmark reports, nobody here being able to listen. Outside the mark's band
// the difference is the 16-bit rounding of the marked samples, which a threshold without a hearing floor
// would overrate.
BlindMaskingReport blindMaskingCheck(std::span<const float> cover, std::span<const float> marked,
                                     std::size_t worstCount = 3);

}  // namespace sonavell
