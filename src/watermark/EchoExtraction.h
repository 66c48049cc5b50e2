#pragma once
// Echo detector: recovers the bits by comparing the marked stream with the original. Window-free.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"
#include "watermark/EchoEmbedding.h"

namespace sonavell {

constexpr int kMaxMark = 50;

struct WMLength {
    std::string ext;          // the watermark file's extension, case kept ("txt" means text)
    std::int64_t bits = 0;    // PanjangWM
};

// Payload type and bit count from the original watermark file. A read failure is an error value;
// the window keeps its previous PanjangWM on it as the extraction rules say.
Result<WMLength> getWMLength(const std::filesystem::path& file);

struct Detection {
    int mark = 0;
    std::vector<int> bits;
};

// W: marked stream, O: original stream, n: PanjangWM. The mark must be an echo the embedding can have
// written: one of the delays the slider gives at `sampleRate` (the original's rate) that, with one of
// `alphas`, explains every difference between the streams (see the .cpp). Writes "Mark = " + mark to
// `log` when given. Every way the detector can fail returns an error value that says which.
Result<Detection> Ekstraksi(std::span<const int8_t> W, std::span<const int8_t> O, std::int64_t n,
                            double sampleRate, std::span<const double> alphas = kAlphaPresets,
                            std::ostream* log = nullptr);

}  // namespace sonavell
