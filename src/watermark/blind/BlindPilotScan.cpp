/*
 * Finds where a block starts by correlating the observed rows with the known pilot pattern at
 * every cyclic shift through the FFT. The constructor transforms the pilot once, bin by bin, and
 * plans a matching batch for the data. scan() folds its rows into one block, multiplies the
 * spectra, sums over the bins and needs a single inverse transform for all phases. It reuses the
 * object's buffers, so one object can serve only one scan at a time.
 */
#include "watermark/blind/BlindPilotScan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sonavell {

namespace {
constexpr std::size_t kCells = kBlindBins;
}  // namespace

// Taken by value because nth_element reorders it; four values give index 2, the third smallest.
double blindMedian(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const auto mid = v.begin() + static_cast<long>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

BlindPilotScan::BlindPilotScan(const BlindLayout& layout)
    : blockFft_(kBlindBlockFrames),
      columns_(fftwf_alloc_real(kBlindBlockFrames * kCells)),
      columnSpectra_(fftwf_alloc_complex((kBlindBlockFrames / 2 + 1) * kCells)) {
    // The pilot as a matrix (block frame x bin), transformed along the frames for the cyclic correlator.
    const std::size_t F = kBlindBlockFrames, H = F / 2 + 1;
    pilotSpectrum_.resize(H * kCells);
    std::vector<float> column(F);
    for (std::size_t k = 0; k < kCells; ++k) {
        std::fill(column.begin(), column.end(), 0.0f);
        for (std::size_t r = 0; r < F; ++r) {
            for (int p = 0; p < kBlindPilotPairs; ++p) {
                const int s = layout.pilotSign(static_cast<int>(r));
                // The pilot's sign goes to the up-bin and its opposite to the down-bin, so a level
                // common to both cancels in the correlation.
                if (static_cast<std::size_t>(layout.up(static_cast<int>(r), p)) == k)
                    column[r] += static_cast<float>(s);
                if (static_cast<std::size_t>(layout.down(static_cast<int>(r), p)) == k)
                    column[r] -= static_cast<float>(s);
            }
        }
        std::copy(column.begin(), column.end(), blockFft_.time());
        blockFft_.forward();
        // Copied out because the next column reuses the buffer. Rows are frequencies and columns
        // are bins, the same order as columnSpectra_, so scan() can walk both together.
        for (std::size_t h = 0; h < H; ++h) pilotSpectrum_[h * kCells + k] = blockFft_.freq()[h];
    }
    // All bins' columns of a folded block in one batch, read where the fold leaves them.
    const int n = kBlindBlockFrames;
    columnPlan_ = FftwPlan([&] {
        // Stride kBlindBins and distance 1: transform k starts at element k and steps down its
        // column.
        return fftwf_plan_many_dft_r2c(1, &n, kBlindBins, columns_.get(), nullptr, kBlindBins, 1,
                                       columnSpectra_.get(), nullptr, kBlindBins, 1, FFTW_ESTIMATE);
    });
}

std::vector<double> BlindPilotScan::scan(const std::vector<float>& D) {
    const std::size_t F = kBlindBlockFrames, H = F / 2 + 1, frames = D.size() / kCells;
    float* folded = columns_.get();
    std::fill(folded, folded + F * kCells, 0.0f);
    for (std::size_t j = 0; j < frames; ++j) {
        // Copies of a block add up in the same row: with 512 frames to a block, frame 512 lands on
        // row 0 again.
        float* row = folded + (j % F) * kCells;
        const float* d = &D[j * kCells];
        for (std::size_t k = 0; k < kCells; ++k) row[k] += d[k];
    }
    fftwf_execute(columnPlan_.get());
    // Written out: std::complex's product checks for infinities on every call.
    std::vector<std::complex<float>> acc(H);
    const auto* X = reinterpret_cast<const float*>(columnSpectra_.get());
    const auto* P = reinterpret_cast<const float*>(pilotSpectrum_.data());
    for (std::size_t h = 0; h < H; ++h) {
        float re = 0.0f, im = 0.0f;
        const float* x = X + 2 * h * kCells;
        const float* q = P + 2 * h * kCells;
        for (std::size_t k = 0; k < kCells; ++k) {
            // This is conj(x) * q. The conjugate belongs on the data: rows that begin at block
            // frame 100 then peak at phase 100, where the other way round they would peak at 412.
            re += x[2 * k] * q[2 * k] + x[2 * k + 1] * q[2 * k + 1];
            im += x[2 * k] * q[2 * k + 1] - x[2 * k + 1] * q[2 * k];
        }
        acc[h] = {re, im};
    }
    std::copy(acc.begin(), acc.end(), blockFft_.freq());
    blockFft_.inverse();
    std::vector<double> corr(blockFft_.time(), blockFft_.time() + F);
    const double med = blindMedian(corr);
    std::vector<double> dev(F);
    for (std::size_t i = 0; i < F; ++i) dev[i] = std::abs(corr[i] - med);
    // 1.4826 scales the median deviation to a standard deviation for normal noise. The small term
    // avoids a division by zero when all phases are equal, as with empty D, which scores 0
    // throughout.
    const double mad = 1.4826 * blindMedian(dev) + 1e-9;
    for (double& c : corr) c = (c - med) / mad;
    return corr;
}

}  // namespace sonavell
