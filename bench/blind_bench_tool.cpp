// Blind mode's masking check for the benchmark: marks a cover as `embed --blind` does and compares the
// mark with the masking threshold of the music around it, frame by frame (nobody here can listen).
//   sonavell-blind-bench mask COVER STRENGTH  ->  one line: frames over the threshold, the mean and worst
//                                                 noise-to-mask ratios, and the worst frames
//   sonavell-blind-bench detect FILE MIN MAX   ->  one line: the search with speeds MIN..MAX, what it found
//                                                 and its time after reading the file
// Model: the marker's own (watermark/blind/BlindMasking.h), on 1024-sample Hann frames of the mid signal.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "watermark/blind/BlindMasking.h"
#include "watermark/blind/BlindTask.h"

using namespace sonavell;

namespace {

std::vector<float> channelMid(const DecodedAudio& a) {
    const auto ch = static_cast<std::size_t>(a.channels);
    const auto frames = static_cast<std::size_t>(a.frames());
    std::vector<float> mid(frames);
    const auto* p = reinterpret_cast<const std::int16_t*>(a.pcm.data());
    for (std::size_t i = 0; i < frames; ++i) {
        float s = 0;
        for (std::size_t c = 0; c < ch; ++c) s += p[i * ch + c];
        mid[i] = s / (32768.0f * static_cast<float>(ch));
    }
    return mid;
}

int mask(const char* coverPath, const std::string& strengthName) {
    auto cover = readAudioFile(coverPath);
    const auto strength = parseBlindStrength(strengthName);
    if (!cover || !strength || cover->rate != kBlindSampleRate) {
        std::fprintf(stderr, "cannot read %s, not 44.1 kHz, or bad strength\n", coverPath);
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
    const BlindMaskingReport check = blindMaskingCheck(channelMid(*cover), channelMid(marked));
    std::printf(
        "SNR %.1f dB; %zu of %zu frames over the threshold (%.1f%%); mean worst-band NMR %.1f dB; worst:",
        report->snrDb, check.over, check.frames, check.frames ? 100.0 * check.over / check.frames : 0.0,
        check.meanWorstNmrDb);
    for (const BlindMaskingFrame& f : check.worst)
        std::printf(" %.1f dB at %.1f s (Bark %d)", f.nmrDb, f.seconds, f.band);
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
