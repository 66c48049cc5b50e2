// Helper for bench/robust_bench.sh: test audio and the edits of the robustness table.
//   sonavell-robust-bench gen OUT.wav SECONDS SEED music|speech   music-like or speech-like 44.1 kHz stereo
//   sonavell-robust-bench attack KIND IN.wav OUT.wav                KIND: trim, half, mono, noise30, to48k,
//                                                                    to44k (libsoxr through the tests'
//                                                                    resampledPcm)
//   sonavell-robust-bench ber MARKED ORIGINAL WATERMARK STRENGTH    raw bit-error rate in percent of the
//                                                                    detector's slot signs before decoding

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec/WaveFile.h"
#include "support/MusicLike.h"
#include "watermark/robust/RobustTask.h"

using namespace sonavell;

namespace {

// Reads the 16-bit little-endian sample i, counted across all channels. Each byte goes through
// uint8_t first: without it a low byte of 0xFF would be sign-extended over the high byte, and FF
// 00 would read as -1 instead of 255.
int16_t at(const PcmBytes& p, std::size_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(p[2 * i])) |
                                static_cast<uint16_t>(static_cast<uint8_t>(p[2 * i + 1]) << 8));
}

// The reverse of at(): rounds to the nearest integer and clamps before narrowing, so 40000 becomes
// 32767 instead of wrapping to a negative sample.
void put(PcmBytes& p, std::size_t i, double v) {
    const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)));
    p[2 * i] = static_cast<int8_t>(s & 0xff);
    p[2 * i + 1] = static_cast<int8_t>(s >> 8);
}

// Turns the Status into an exit code, 0 or 1, so that attack() and main() can return it directly.
int write(const char* out, const PcmBytes& pcm, int rate, int channels) {
    if (Status s = writeWaveFile(out, pcm, rate, channels); !s) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        return 1;
    }
    return 0;
}

// Each kind builds its own output and returns from its branch. An unknown kind falls through to
// the end with status 2, after the input has been read.
int attack(const std::string& kind, const char* in, const char* out) {
    auto a = readAudioFile(in);
    if (!a) {
        std::fprintf(stderr, "%s\n", a.error().c_str());
        return 1;
    }
    const auto ch = static_cast<std::size_t>(a->channels);
    const auto frames = static_cast<std::size_t>(a->frames());
    PcmBytes o;
    if (kind == "trim") {
        // The cut is rounded to whole frames before it is turned into bytes, so the channels keep
        // their places. At 44.1 kHz stereo it is 16317 frames, or 65268 bytes.
        const auto cut = static_cast<std::size_t>(std::lround(0.37 * a->rate)) * ch * 2;
        o.assign(a->pcm.begin() + static_cast<long>(cut), a->pcm.end());
        return write(out, o, a->rate, a->channels);
    }
    // Both kinds keep the length, rate and channels. Samples are read from the input and written
    // to the copy; the noise level is worked out for both but used by noise30 alone.
    if (kind == "half" || kind == "noise30") {
        o = a->pcm;
        double power = 0;
        for (std::size_t i = 0; i < frames * ch; ++i) power += double(at(a->pcm, i)) * at(a->pcm, i);
        // The RMS of the samples times 10^(-1.5), about 0.0316, puts the noise 30 dB below the
        // signal: an RMS of 3000 gives a sigma of about 95.
        const double sigma = std::sqrt(power / double(frames * ch)) * std::pow(10.0, -30.0 / 20.0);
        // The fixed seed gives the same noise on each run, so results for the same input can be
        // compared.
        std::mt19937 gen(1);
        std::normal_distribution<double> noise(0.0, sigma);
        for (std::size_t i = 0; i < frames * ch; ++i)
            put(o, i, kind == "half" ? 0.5 * at(a->pcm, i) : at(a->pcm, i) + noise(gen));
        return write(out, o, a->rate, a->channels);
    }
    if (kind == "mono") {
        // One 16-bit sample per frame. Stereo is averaged, so 100 and 300 give 200; the sum is
        // formed as int and cannot overflow 16 bits.
        o.resize(frames * 2);
        for (std::size_t n = 0; n < frames; ++n)
            put(o, n, ch == 2 ? 0.5 * (at(a->pcm, 2 * n) + at(a->pcm, 2 * n + 1)) : at(a->pcm, n));
        return write(out, o, a->rate, 1);
    }
    if (kind == "to48k" || kind == "to44k") {
        // The target rate is used twice, for the resampling and for the header of the written
        // file; the two must agree or the file would play at the wrong speed.
        const int to = kind == "to48k" ? 48000 : 44100;
        return write(out, test::resampledPcm(a->pcm, a->channels, a->rate, to), to, a->channels);
    }
    std::fprintf(stderr, "unknown attack %s\n", kind.c_str());
    return 2;
}

int rawErrorRate(const char* marked, const char* original, const char* watermark,
                 const std::string& strength) {
    auto payload = robustPayloadFromFile(watermark);
    // A payload that failed to load passes its failure on as a failed search, so the search is not
    // run and one check reports either error.
    auto search = payload ? robustSearchFile(marked, original) : Result<RobustSearch>(payload.failure());
    if (!search) {
        std::fprintf(stderr, "%s\n", search.error().c_str());
        return 1;
    }
    // Only "dense" selects the dense values; any other word, gentle and normal among them, takes
    // the wide ones.
    auto raw = robustRawErrors(strength == "dense" ? search->denseSoft : search->wideSoft, *payload);
    if (!raw) {
        std::fprintf(stderr, "%s\n", raw.error().c_str());
        return 1;
    }
    std::printf("%.2f\n", 100.0 * raw->rate());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "gen" && argc == 6) {
        const int rate = 44100;
        const double secs = std::atof(argv[3]);
        const auto seed = static_cast<uint32_t>(std::atoi(argv[4]));
        // Only the exact word "speech" gives speech; any other word gives music.
        const PcmBytes pcm = std::string(argv[5]) == "speech" ? test::speechPcm(rate, 2, secs, seed)
                                                              : test::musicPcm(rate, 2, secs, seed);
        return write(argv[2], pcm, rate, 2);
    }
    if (cmd == "attack" && argc == 5) return attack(argv[2], argv[3], argv[4]);
    if (cmd == "ber" && argc == 6) return rawErrorRate(argv[2], argv[3], argv[4], argv[5]);
    std::fputs(
        "usage: sonavell-robust-bench gen OUT.wav SECONDS SEED music|speech | attack KIND IN.wav OUT.wav |"
        " ber MARKED ORIGINAL WATERMARK gentle|normal|dense\n",
        stderr);
    return 2;
}
