// Blind mode's masking check for the benchmark: marks a cover as `embed --blind` does and compares the
// mark with the masking threshold of the music around it, frame by frame (nobody here can listen).
//   sonavell-blind-bench mask COVER STRENGTH  ->  one line: frames over the threshold, the mean and worst
//                                                 noise-to-mask ratios, and the worst frames
//   sonavell-blind-bench detect FILE MIN MAX   ->  one line: the search with speeds MIN..MAX, what it found
//                                                 and its time after reading the file
// Model: 1024-sample Hann frames; the host's power grouped in 1-Bark bands, spread with Schroeder's
// spreading function, lowered by a tonality-dependent offset (Johnston: 14.5 + band dB for a tone,
// 5.5 dB for noise, the frame's spectral flatness deciding between them). No absolute threshold: the
// playback level is unknown, so quiet passages count as fully exposed, the conservative side.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "watermark/blind/BlindTask.h"

using namespace sonavell;

namespace {

double bark(double hz) {
    return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan((hz / 7500.0) * (hz / 7500.0));
}

double spreadDb(double dz) {
    const double x = dz + 0.474;
    return 15.81 + 7.5 * x - 17.5 * std::sqrt(1.0 + x * x);
}

std::vector<double> channelMid(const DecodedAudio& a) {
    const auto ch = static_cast<std::size_t>(a.channels);
    const auto frames = static_cast<std::size_t>(a.frames());
    std::vector<double> mid(frames);
    const auto* p = reinterpret_cast<const std::int16_t*>(a.pcm.data());
    for (std::size_t i = 0; i < frames; ++i) {
        double s = 0;
        for (std::size_t c = 0; c < ch; ++c) s += p[i * ch + c];
        mid[i] = s / (32768.0 * static_cast<double>(ch));
    }
    return mid;
}

int mask(const char* coverPath, const std::string& strengthName) {
    auto cover = readAudioFile(coverPath);
    const auto strength = parseBlindStrength(strengthName);
    if (!cover || !strength) {
        std::fprintf(stderr, "cannot read %s or bad strength\n", coverPath);
        return 1;
    }
    DecodedAudio marked = *cover;
    const std::string id = "ID-000000042";
    auto report =
        blindMarkPcm(marked, std::vector<std::uint8_t>(id.begin(), id.end()), *strength, BlindKey{});
    if (!report) {
        std::fprintf(stderr, "%s\n", report.error().c_str());
        return 1;
    }
    const std::vector<double> host = channelMid(*cover), out = channelMid(marked);
    constexpr int N = 1024;
    const double rate = cover->rate;
    std::vector<double> in(N);
    std::vector<fftw_complex> spectrum(N / 2 + 1);
    const fftw_plan plan = fftw_plan_dft_r2c_1d(N, in.data(), spectrum.data(), FFTW_ESTIMATE);
    std::vector<int> bandOf(N / 2 + 1);
    int bands = 0;
    for (int k = 0; k <= N / 2; ++k) {
        bandOf[static_cast<std::size_t>(k)] = static_cast<int>(bark(k * rate / N));
        bands = std::max(bands, bandOf[static_cast<std::size_t>(k)] + 1);
    }
    const auto power = [&](const double* x, std::vector<double>& perBin) {
        for (int i = 0; i < N; ++i)
            in[static_cast<std::size_t>(i)] = x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / N));
        fftw_execute(plan);
        for (std::size_t k = 0; k <= N / 2; ++k)
            perBin[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    };
    std::vector<double> ph(N / 2 + 1), pm(N / 2 + 1);
    const int markLow = static_cast<int>(bark(kBlindLowBin * 44100.0 / kBlindFrame));
    const int markHigh = static_cast<int>(bark((kBlindLowBin + kBlindBins - 1) * 44100.0 / kBlindFrame));
    struct Worst {
        double nmr;
        double seconds;
        int band;
    };
    std::vector<Worst> frames;
    std::size_t over = 0;
    double sumNmr = 0;
    for (std::size_t start = 0; start + N <= host.size(); start += N) {
        std::vector<double> d(N);
        for (std::size_t i = 0; i < static_cast<std::size_t>(N); ++i) d[i] = out[start + i] - host[start + i];
        power(host.data() + start, ph);
        power(d.data(), pm);
        std::vector<double> hb(static_cast<std::size_t>(bands), 0.0),
            mb(static_cast<std::size_t>(bands), 0.0);
        double logSum = 0, linSum = 0;
        int counted = 0;
        for (int k = 1; k <= N / 2; ++k) {
            hb[static_cast<std::size_t>(bandOf[static_cast<std::size_t>(k)])] +=
                ph[static_cast<std::size_t>(k)];
            mb[static_cast<std::size_t>(bandOf[static_cast<std::size_t>(k)])] +=
                pm[static_cast<std::size_t>(k)];
            logSum += std::log(ph[static_cast<std::size_t>(k)] + 1e-20);
            linSum += ph[static_cast<std::size_t>(k)];
            ++counted;
        }
        if (linSum < 1e-12) continue;  // digital silence: nothing marked there either
        const double sfmDb = 10.0 * std::log10(std::exp(logSum / counted) / (linSum / counted) + 1e-30);
        const double tonality = std::min(sfmDb / -60.0, 1.0);
        double worst = -1e9;
        int worstBand = 0;
        // Only the mark's own band (861-4953 Hz, Bark 7-18): elsewhere the difference is the 16-bit
        // rounding of the marked samples, which the threshold without a hearing floor would overrate.
        for (int b = markLow; b <= markHigh; ++b) {
            if (mb[static_cast<std::size_t>(b)] <= 0) continue;
            double spread = 0;
            for (int m = 0; m < bands; ++m)
                spread += hb[static_cast<std::size_t>(m)] * std::pow(10.0, spreadDb(b - m) / 10.0);
            const double offset = tonality * (14.5 + b) + (1.0 - tonality) * 5.5;
            const double threshold = spread * std::pow(10.0, -offset / 10.0);
            const double nmr =
                10.0 * std::log10(mb[static_cast<std::size_t>(b)] / (threshold + 1e-30) + 1e-30);
            if (nmr > worst) {
                worst = nmr;
                worstBand = b;
            }
        }
        if (worst < -1e8) continue;
        frames.push_back({worst, static_cast<double>(start) / rate, worstBand});
        sumNmr += worst;
        over += worst > 0.0;
    }
    fftw_destroy_plan(plan);
    std::sort(frames.begin(), frames.end(), [](const Worst& a, const Worst& b) { return a.nmr > b.nmr; });
    std::printf(
        "SNR %.1f dB; %zu of %zu frames over the threshold (%.1f%%); mean worst-band NMR %.1f dB; worst:",
        report->snrDb, over, frames.size(), frames.empty() ? 0.0 : 100.0 * over / frames.size(),
        frames.empty() ? 0.0 : sumNmr / frames.size());
    for (std::size_t i = 0; i < std::min<std::size_t>(3, frames.size()); ++i)
        std::printf(" %.1f dB at %.1f s (Bark %d)", frames[i].nmr, frames[i].seconds, frames[i].band);
    std::printf("\n");
    return 0;
}

// The detector alone over a range of speeds: how the range costs time.
int detect(const char* file, double speedMin, double speedMax) {
    auto scan = readBlindScan(file);
    if (!scan) {
        std::fprintf(stderr, "%s\n", scan.error().c_str());
        return 1;
    }
    BlindDetectOptions options;
    options.speedMin = speedMin;
    options.speedMax = speedMax;
    const auto start = std::chrono::steady_clock::now();
    const BlindDetection found = blindDetectScan(*scan, BlindKey{}, options);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("speeds %.3f-%.3f: %s, speed %.4f, pilot z %.1f, %d CRC checks, %.0f ms\n", speedMin,
                speedMax, found.payload ? "found" : "nothing", found.speed, found.pilotZ, found.candidates,
                ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "mask") return mask(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "detect")
        return detect(argv[2], std::stod(argv[3]), std::stod(argv[4]));
    std::fprintf(stderr, "usage: sonavell-blind-bench mask COVER gentle|normal | detect FILE MIN MAX\n");
    return 2;
}
