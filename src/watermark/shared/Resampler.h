#pragma once
// The one libsoxr resampler of both watermark modes: interleaved float audio passed in pieces, so a long
// signal never has to be whole; at equal rates the samples pass as they are.
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/Result.h"

namespace sonavell {

enum class ResampleQuality {
    Quick,     // for placing a short piece only: cubic interpolation, nothing to design on a clear
    High,      // a signal that is measured afterwards
    HighWide,  // High with the pass band flat to 0.95 of the lower Nyquist frequency
};

class Resampler {
public:
    using Sink = std::function<void(std::span<const float>)>;
    // Input is read in pieces of at most this many frames.
    static constexpr std::size_t kPiece = std::size_t{1} << 14;

    // Errors: libsoxr cannot make it.
    static Result<Resampler> make(double from, double to, int channels, ResampleQuality quality);
    ~Resampler();
    Resampler(Resampler&&) noexcept;
    Resampler& operator=(Resampler&&) noexcept;

    // `in` holds whole sample frames; `sink` takes the output in order.
    Status process(std::span<const float> in, const Sink& sink);
    // What the filter still holds; the stream has ended.
    Status finish(const Sink& sink);
    // The same, appending to `out`.
    Status process(std::span<const float> in, std::vector<float>& out);
    Status finish(std::vector<float>& out);
    // Ready for a new stream at the same rates.
    Status clear();

private:
    Resampler();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A whole signal through a Resampler; empty when libsoxr fails.
std::vector<float> resampleAll(std::span<const float> in, double from, double to, int channels,
                               ResampleQuality quality);

}  // namespace sonavell
