// Helper for bench/robust_bench.sh: test audio and the edits of the robustness table.
//   sonavell-robust-bench gen OUT.wav SECONDS SEED music|speech   music-like or speech-like 44.1 kHz stereo
//   sonavell-robust-bench attack KIND IN.wav OUT.wav                KIND: trim, half, mono, noise30, to48k,
//                                                                    to44k (libsoxr through the tests'
//                                                                    resampledPcm)
//   sonavell-robust-bench ber MARKED ORIGINAL WATERMARK STRENGTH    raw bit-error rate in percent of the
//                                                                    detector's slot signs before decoding
//   sonavell-robust-bench survive MARKED ORIGINAL COPY CENTS       how much of the normal slots' echo a
//                                                                    copy shifted by CENTS keeps, read by
//                                                                    the spectrum alone (no waveform match)

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "codec/WaveFile.h"
#include "support/MusicLike.h"
#include "watermark/robust/RobustTask.h"
#include "watermark/shared/FftwOwners.h"

using namespace sonavell;

namespace {

// Sample i (not frame i) as a little-endian 16-bit value; byte 2i + 1 must exist. Each byte goes
// through uint8_t first, or a low byte of 0x80 or more would be sign-extended over the high one:
// bytes 0x80 0xFF give 0xFF80, which is -128.
int16_t at(const PcmBytes& p, std::size_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(p[2 * i])) |
                                static_cast<uint16_t>(static_cast<uint8_t>(p[2 * i + 1]) << 8));
}

// The counterpart of at(), writing in place: p must already have its full size.
void put(PcmBytes& p, std::size_t i, double v) {
    // Clamped before it is narrowed, so that a loud sum stays at the peak: 40000 becomes 32767,
    // where the bare cast would wrap to -25536.
    const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)));
    p[2 * i] = static_cast<int8_t>(s & 0xff);
    p[2 * i + 1] = static_cast<int8_t>(s >> 8);
}

// Returns the exit status, so each edit and the gen command can end with this call.
int write(const char* out, const PcmBytes& pcm, int rate, int channels) {
    if (Status s = writeWaveFile(out, pcm, rate, channels); !s) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        return 1;
    }
    return 0;
}

// Each branch builds the edited samples in o and returns the status of write. The input is read
// before the kind is looked at, so an unreadable file gives 1 even with an unknown kind, which
// otherwise gives 2.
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
        // Rounded in frames and only then turned into bytes, so the cut falls between frames and
        // the channels keep their places: 0.37 s at 44100 Hz is 16317 frames, 65268 bytes in
        // stereo.
        const auto cut = static_cast<std::size_t>(std::lround(0.37 * a->rate)) * ch * 2;
        o.assign(a->pcm.begin() + static_cast<long>(cut), a->pcm.end());
        return write(out, o, a->rate, a->channels);
    }
    if (kind == "half" || kind == "noise30") {
        // The copy gives o its size; put then overwrites every sample.
        o = a->pcm;
        double power = 0;
        for (std::size_t i = 0; i < frames * ch; ++i) power += double(at(a->pcm, i)) * at(a->pcm, i);
        // The noise lies 30 dB under the RMS of the whole file, all channels together: the factor
        // is 0.0316, so an RMS of 3000 gives a sigma of about 95.
        const double sigma = std::sqrt(power / double(frames * ch)) * std::pow(10.0, -30.0 / 20.0);
        // The fixed seed gives the same noise on each run, so results can be compared. For "half"
        // the generator is not drawn from.
        std::mt19937 gen(1);
        std::normal_distribution<double> noise(0.0, sigma);
        for (std::size_t i = 0; i < frames * ch; ++i)
            put(o, i, kind == "half" ? 0.5 * at(a->pcm, i) : at(a->pcm, i) + noise(gen));
        return write(out, o, a->rate, a->channels);
    }
    if (kind == "mono") {
        o.resize(frames * 2);
        // The two channels are added as int, so 30000 + 30000 does not overflow before it is
        // halved. Input that is not stereo is copied sample by sample.
        for (std::size_t n = 0; n < frames; ++n)
            put(o, n, ch == 2 ? 0.5 * (at(a->pcm, 2 * n) + at(a->pcm, 2 * n + 1)) : at(a->pcm, n));
        return write(out, o, a->rate, 1);
    }
    if (kind == "to48k" || kind == "to44k") {
        // The new rate goes both to the resampler and into the WAVE header; with the old one in
        // the header the file would play at another speed and pitch.
        const int to = kind == "to48k" ? 48000 : 44100;
        return write(out, test::resampledPcm(a->pcm, a->channels, a->rate, to), to, a->channels);
    }
    std::fprintf(stderr, "unknown attack %s\n", kind.c_str());
    return 2;
}

int rawErrorRate(const char* marked, const char* original, const char* watermark,
                 const std::string& strength) {
    auto payload = typedPayloadFromFile(watermark);
    // A watermark that could not be read is passed on as a failed search, so the one check below
    // reports either error.
    auto search = payload ? robustSearchFile(marked, original) : Result<RobustSearch>(payload.failure());
    if (!search) {
        std::fprintf(stderr, "%s\n", search.error().c_str());
        return 1;
    }
    // Only "dense" selects the dense soft values; gentle, normal and any other word read the wide
    // ones.
    auto raw = robustRawErrors(strength == "dense" ? search->denseSoft : search->wideSoft, *payload);
    if (!raw) {
        std::fprintf(stderr, "%s\n", raw.error().c_str());
        return 1;
    }
    std::printf("%.2f\n", 100.0 * raw->rate());
    return 0;
}

// Per normal slot, the echo's sign as the power spectrum shows it: the log ratio of a frame of `x` (read at
// frequencies scaled by `scale`, from `shift` samples later) to the same frame of the original, against the
// ripple cos(2 pi f d) the echo puts there. A phase vocoder keeps magnitudes and redoes phases: what it keeps
// of the echo shows here even where the waveform no longer matches.
std::vector<double> spectralSigns(const std::vector<float>& x, const std::vector<float>& o, int rate,
                                  std::size_t frame, double scale, long shift, double tempo = 1.0) {
    // The slot length and echo delay are those of the normal strength, whatever strength the file
    // was marked with.
    const RobustGeometry g = robustGeometry(RobustStrength::Normal, rate);
    const auto slot = static_cast<std::size_t>(g.slot);
    const std::size_t bins = frame / 2 + 1;
    // One transform serves every frame. buf and spectrum point into its buffers, so each forward()
    // overwrites the last result and power must copy it out first.
    RealFft fft(frame, RealFft::ForwardOnly);
    float* buf = fft.time();
    const fftwf_complex* spectrum = fft.bins();
    // Power spectrum of one Hann frame around sample `centre`. Samples outside the signal count as
    // zero, so a shift may reach past either end.
    const auto power = [&](const std::vector<float>& v, long centre, std::vector<double>& out) {
        for (std::size_t i = 0; i < frame; ++i) {
            const long n = centre - static_cast<long>(frame / 2) + static_cast<long>(i);
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / frame);
            buf[i] = n >= 0 && n < static_cast<long>(v.size())
                         ? static_cast<float>(w * v[static_cast<std::size_t>(n)])
                         : 0.0f;
        }
        fft.forward();
        out.resize(bins);
        for (std::size_t k = 0; k < bins; ++k)
            out[k] = double(spectrum[k][0]) * spectrum[k][0] + double(spectrum[k][1]) * spectrum[k][1];
    };
    std::vector<double> signs, po, px;
    // Only whole slots are read; a shorter rest at the end gives no sign.
    const std::size_t slots = o.size() / slot;
    for (std::size_t k = 0; k < slots; ++k) {
        const auto centre = static_cast<long>(k * slot + slot / 2);
        power(o, centre, po);
        // The same moment in the copy: with tempo 1.25 the original's sample 10000 is looked for
        // at 8000, then moved by the shift.
        power(x, std::lround(static_cast<double>(centre) / tempo) + shift, px);
        double total = 0.0, floor = 0.0;
        for (double v : po) floor += v;
        // A millionth of the original frame's mean power, added to both sides of the ratio below,
        // keeps nearly empty bins from giving huge logs. The 1e-30 keeps the division and the log
        // finite in digital silence, where two silent frames give exactly 0.
        floor = 1e-6 * floor / static_cast<double>(bins) + 1e-30;
        for (std::size_t b = 1; b + 1 < bins; ++b) {
            const double f = static_cast<double>(b) * rate / static_cast<double>(frame);
            if (f < 150.0 || f > 10000.0) continue;
            // Where the original's bin b lies in the shifted copy, usually between two bins, so
            // their powers are mixed. At 100 cents the scale is 1.0595: bin 100 falls on 105.95
            // and takes 5% of bin 105 and 95% of bin 106.
            const double at = static_cast<double>(b) * scale;
            const auto lo = static_cast<std::size_t>(at);
            // The position grows with b, so once it passes the last bin no later one can fit.
            if (lo + 1 >= bins) break;
            const double frac = at - static_cast<double>(lo);
            const double pc = (1 - frac) * px[lo] + frac * px[lo + 1];
            // An echo of small gain a changes the log power by about 2a times this cosine, so the
            // sum takes the sign of a, while changes unrelated to the ripple tend to cancel over
            // the bins.
            total += std::log((pc + floor) / (po[b] + floor)) *
                     std::cos(2.0 * std::numbers::pi * f * g.delay / rate);
        }
        signs.push_back(total);
    }
    return signs;
}

// Takes the signs of the marked file as the truth and looks for them in the copy, both measured
// against the original. The three files must share one sample rate, since a single value is used
// for all.
int survive(const char* marked, const char* original, const char* copy, double cents, double tempo) {
    std::vector<std::vector<float>> mids;
    int rate = 0;
    for (const char* f : {marked, original, copy}) {
        auto a = readAudioFile(f);
        if (!a) {
            std::fprintf(stderr, "%s\n", a.error().c_str());
            return 1;
        }
        rate = a->rate;
        RobustSignal m = robustMid(RobustAudio{a->pcm, a->rate, a->channels});
        mids.emplace_back(m.mid.begin(), m.mid.end());
    }
    // 1200 cents double the frequency, so 100 cents give 1.0595 and -1200 give 0.5.
    const double scale = std::pow(2.0, cents / 1200.0);
    // The marked file is read with no scale and no shift, as it lines up with the original sample
    // for sample.
    const std::vector<double> truth = spectralSigns(mids[0], mids[1], rate, 1024, 1.0, 0);
    // The copy's own delay (a stretcher's latency) is found as the shift where most signs agree.
    for (const std::size_t frame : {1024, 2048, 4096}) {
        double bestAgree = 0.0;
        long bestShift = 0;
        // 129 shifts in steps of 32 samples, each a full pass over all slots. A positive shift
        // means that the copy runs late.
        for (long shift = -2048; shift <= 2048; shift += 32) {
            const std::vector<double> v = spectralSigns(mids[2], mids[1], rate, frame, scale, shift, tempo);
            std::size_t same = 0, n = 0;
            // The first and last four slots are left out: of 20 slots, 4 to 15 are compared.
            // Written as k + 4 because subtracting from an unsigned size below 4 would wrap.
            for (std::size_t k = 4; k + 4 < std::min(v.size(), truth.size()); ++k) {
                // Exactly zero, as from silence, has no sign and would count as a false
                // disagreement.
                if (truth[k] == 0.0 || v[k] == 0.0) continue;
                ++n;
                same += (truth[k] > 0) == (v[k] > 0) ? 1 : 0;
            }
            const double agree = n ? double(same) / double(n) : 0.0;
            // On a tie the earliest shift stays; if no sign agrees at any shift, 0 is used.
            if (agree > bestAgree) {
                bestAgree = agree;
                bestShift = shift;
            }
        }
        // Read as soft values by the spectrum alone, folded and decoded as the detector does.
        std::vector<double> v = spectralSigns(mids[2], mids[1], rate, frame, scale, bestShift, tempo);
        double ss = 0.0;
        for (double x : v) ss += x * x;
        // The RMS of the values; the two guards keep an empty or all-zero list from dividing by
        // zero.
        const double sd = std::sqrt(ss / static_cast<double>(std::max<std::size_t>(1, v.size()))) + 1e-30;
        std::vector<float> soft(v.size());
        for (std::size_t k = 0; k < v.size(); ++k)
            soft[k] = static_cast<float>(std::clamp(-2.0 * v[k] / sd, -50.0, 50.0));
        const auto payload = decodeRobustSlots(soft);
        // The temporary string lives until printf returns, so its c_str() stays valid for the
        // call.
        std::printf("frame %zu: %.1f%% of slot signs agree (shift %ld); read by the spectrum: %s\n", frame,
                    100.0 * bestAgree, bestShift,
                    payload ? std::string(payload->bytes.begin(), payload->bytes.end()).c_str() : "nothing");
    }
    return 0;
}

}  // namespace

// Each command needs its exact number of arguments; all else falls through to the usage text and
// status 2.
int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "gen" && argc == 6) {
        const int rate = 44100;
        const double secs = std::atof(argv[3]);
        const auto seed = static_cast<uint32_t>(std::atoi(argv[4]));
        // Only "speech" is tested for; any other word gives music.
        const PcmBytes pcm = std::string(argv[5]) == "speech" ? test::speechPcm(rate, 2, secs, seed)
                                                              : test::musicPcm(rate, 2, secs, seed);
        return write(argv[2], pcm, rate, 2);
    }
    if (cmd == "attack" && argc == 5) return attack(argv[2], argv[3], argv[4]);
    if (cmd == "ber" && argc == 6) return rawErrorRate(argv[2], argv[3], argv[4], argv[5]);
    // An optional last argument is the copy's tempo, 1.0 when it is left out.
    if (cmd == "survive" && (argc == 6 || argc == 7))
        return survive(argv[2], argv[3], argv[4], std::atof(argv[5]), argc == 7 ? std::atof(argv[6]) : 1.0);
    std::fputs(
        "usage: sonavell-robust-bench gen OUT.wav SECONDS SEED music|speech | attack KIND IN.wav OUT.wav |"
        " ber MARKED ORIGINAL WATERMARK gentle|normal|dense\n",
        stderr);
    return 2;
}
