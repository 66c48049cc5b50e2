/*
 * Estimates how much added energy a frame's own sound hides in each Bark band, and measures a
 * marked signal against that estimate. The constructor fills the bin-to-band and spreading tables
 * once; thresholds() only reads them to turn one power spectrum into band limits.
 * blindMaskingCheck() sends the cover and the marked-minus-cover difference through the same
 * window and transform, so both powers share one scale. It keeps the worst band of each usable
 * frame, then reduces those to counts, a mean and a short ranking.
 */
#include "watermark/blind/BlindMasking.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "watermark/blind/BlindMark.h"
#include "watermark/shared/FftwOwners.h"

namespace sonavell {

namespace {

double bark(double hz) {
    return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan((hz / 7500.0) * (hz / 7500.0));
}

// dz is the masked band minus the source band. The curve is near 0 dB at dz = 0 and falls more
// slowly above the source (about -4.3 dB at +1) than below it (about -7.9 dB at -1), so the order
// of the subtraction matters.
double spreadDb(double dz) {
    const double x = dz + 0.474;
    return 15.81 + 7.5 * x - 17.5 * std::sqrt(1.0 + x * x);
}

}  // namespace

BlindMasking::BlindMasking() {
    // The cast truncates the Bark value: bin 512, at 22050 Hz, gives about 24.7 and so band 24.
    for (int k = 0; k < kBins; ++k)
        bandOf_[static_cast<std::size_t>(k)] =
            std::min(static_cast<int>(bark(k * 44100.0 / 1024)), kBands - 1);
    for (int b = 0; b < kBands; ++b)
        for (int m = 0; m < kBands; ++m)
            spread_[static_cast<std::size_t>(b * kBands + m)] =
                static_cast<float>(std::pow(10.0, spreadDb(b - m) / 10.0));
}

void BlindMasking::thresholds(std::span<const float> power, std::array<float, kBands>& out) const {
    std::array<double, kBands> band{};
    double logSum = 0.0, linSum = 0.0;
    // Bin 0 is DC and is left out, which is why the means below divide by kBins - 1.
    for (int k = 1; k < kBins; ++k) {
        const double p = power[static_cast<std::size_t>(k)];
        band[static_cast<std::size_t>(bandOf_[static_cast<std::size_t>(k)])] += p;
        logSum += std::log(p + 1e-20);
        linSum += p;
    }
    // Silence has no flatness: the ratio below would divide by zero.
    if (linSum <= 0.0) {
        out.fill(0.0f);
        return;
    }
    const double counted = kBins - 1;
    // Geometric over arithmetic mean in dB: near 0 for an even spectrum, far below it when a few
    // bins dominate.
    const double sfmDb = 10.0 * std::log10(std::exp(logSum / counted) / (linSum / counted) + 1e-30);
    // At -30 dB the tonality is 0.5, so band 10 gets an offset of 0.5 * 24.5 + 0.5 * 5.5 = 15 dB.
    const double tonality = std::min(sfmDb / -60.0, 1.0);
    for (int b = 0; b < kBands; ++b) {
        double spread = 0.0;
        for (int m = 0; m < kBands; ++m)
            spread += band[static_cast<std::size_t>(m)] * spread_[static_cast<std::size_t>(b * kBands + m)];
        const double offset = tonality * (14.5 + b) + (1.0 - tonality) * 5.5;
        out[static_cast<std::size_t>(b)] = static_cast<float>(spread * std::pow(10.0, -offset / 10.0));
    }
}

BlindMaskingReport blindMaskingCheck(std::span<const float> cover, std::span<const float> marked,
                                     std::size_t worstCount) {
    constexpr std::size_t N = kBlindFrame;
    const BlindMasking masking;
    RealFft fft(N, RealFft::ForwardOnly);
    float* in = fft.time();
    const fftwf_complex* out = fft.bins();
    std::vector<float> win(N);
    for (std::size_t i = 0; i < N; ++i)
        win[i] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / N));
    // Each call overwrites the shared FFT buffers, so the powers go to perBin before the next one.
    // They are not normalised; the factor cancels in the mark-to-threshold ratio.
    const auto power = [&](auto sample, std::array<float, BlindMasking::kBins>& perBin) {
        for (std::size_t i = 0; i < N; ++i) in[i] = sample(i) * win[i];
        fft.forward();
        for (std::size_t k = 0; k < perBin.size(); ++k)
            perBin[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    };
    const int low = masking.bandOf(kBlindLowBin), high = masking.bandOf(kBlindLowBin + kBlindBins - 1);
    std::array<float, BlindMasking::kBins> host{}, mark{};
    std::array<float, BlindMasking::kBands> threshold{};
    BlindMaskingReport report;
    std::vector<BlindMaskingFrame> frames;
    double sum = 0.0;
    const std::size_t length = std::min(cover.size(), marked.size());
    // Frames do not overlap, and a tail shorter than N is not measured.
    for (std::size_t start = 0; start + N <= length; start += N) {
        power([&](std::size_t i) { return cover[start + i]; }, host);
        power([&](std::size_t i) { return marked[start + i] - cover[start + i]; }, mark);
        masking.thresholds(host, threshold);
        std::array<double, BlindMasking::kBands> band{};
        for (int k = 1; k < BlindMasking::kBins; ++k)
            band[static_cast<std::size_t>(masking.bandOf(k))] += mark[static_cast<std::size_t>(k)];
        // -1e9 means no usable band yet; a frame still there after the loop is left out of every
        // figure.
        BlindMaskingFrame f{-1e9, static_cast<double>(start) / kBlindSampleRate, 0};
        for (int b = low; b <= high; ++b) {
            const auto i = static_cast<std::size_t>(b);
            if (band[i] <= 0.0 || threshold[i] <= 0.0f) continue;  // no mark, or digital silence
            const double nmr = 10.0 * std::log10(band[i] / threshold[i]);
            if (nmr > f.nmrDb) f = {nmr, f.seconds, b};
        }
        if (f.nmrDb < -1e8) continue;
        frames.push_back(f);
        sum += f.nmrDb;
        report.over += f.nmrDb > 0.0;
    }
    report.frames = frames.size();
    if (!frames.empty()) report.meanWorstNmrDb = sum / static_cast<double>(frames.size());
    // The sort's middle must not pass the end: asked for 3 with 2 frames, this keeps 2.
    const std::size_t keep = std::min(worstCount, frames.size());
    std::partial_sort(
        frames.begin(), frames.begin() + static_cast<long>(keep), frames.end(),
        [](const BlindMaskingFrame& a, const BlindMaskingFrame& b) { return a.nmrDb > b.nmrDb; });
    report.worst.assign(frames.begin(), frames.begin() + static_cast<long>(keep));
    return report;
}

}  // namespace sonavell
