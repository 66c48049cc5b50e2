/*
 * Turns a folded block into a checked payload and, when the check passes, measures how clearly it
 * was read. Bin differences are gathered first because the clipping limit depends on their median;
 * only then are they summed per coded bit, decoded and unframed. The decoded message is encoded
 * again to serve as the reference for the quality figures.
 */
#include "watermark/blind/BlindSoftDecode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "watermark/blind/BlindPilotScan.h"

namespace sonavell {

namespace {
constexpr std::size_t kCells = kBlindBins;
}  // namespace

BlindDecoded blindDecodeFolded(const BlindLayout& layout, const BlindKey& key,
                               const std::vector<double>& folded, const std::vector<int>& count) {
    std::vector<double> v;
    std::vector<std::uint16_t> bits;
    for (int r = 0; r < kBlindBlockFrames; ++r) {
        if (count[static_cast<std::size_t>(r)] == 0) continue;
        const double* row = &folded[static_cast<std::size_t>(r) * kCells];
        for (int q = 0; q < kBlindDataPairs; ++q) {
            // The layout numbers the pilot pairs first, so data pair 0 is pair kBlindPilotPairs.
            const int p = q + kBlindPilotPairs;
            v.push_back(row[layout.up(r, p)] - row[layout.down(r, p)]);
            bits.push_back(static_cast<std::uint16_t>(layout.codedBit(r, q)));
        }
    }
    BlindDecoded out;
    if (v.empty()) return out;
    // Transients would outvote many quiet pairs: clip at three robust deviations.
    std::vector<double> mag(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) mag[i] = std::abs(v[i]);
    // The differences are measured about zero: a median size of 1.0 gives a limit near 4.45, and a
    // difference of 10 counts as 4.45.
    const double limit = 3.0 * 1.4826 * blindMedian(mag) + 1e-9;
    // A bit that no row reaches stays at 0, favouring neither value.
    std::vector<float> soft(kBlindCodedBits, 0.0f);
    for (std::size_t i = 0; i < v.size(); ++i)
        soft[bits[i]] += static_cast<float>(std::clamp(v[i], -limit, limit));
    const std::vector<std::uint8_t> message = blindViterbi(soft);
    out.payload = blindUnframeMessage(message, key);
    if (out.payload) {
        const std::vector<std::uint8_t> coded = blindConvEncode(message);
        double sum = 0.0, sq = 0.0;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < soft.size(); ++i) {
            // Turned so that a right bit is positive: a coded 1 with soft value -2 gives +2.
            const double x = coded[i] ? -soft[i] : soft[i];
            sum += x;
            sq += x * x;
            wrong += x < 0.0;
        }
        const double n = static_cast<double>(soft.size()), mean = sum / n;
        // The floor keeps the root real and the divisor above zero when the values hardly differ.
        const double sd = std::sqrt(std::max(sq / n - mean * mean, 1e-18));
        out.quality = mean / sd;
        out.rawErrorRate = static_cast<double>(wrong) / n;
    }
    return out;
}

}  // namespace sonavell
