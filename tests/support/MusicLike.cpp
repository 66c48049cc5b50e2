/*
 * Synthesises test audio in floating point and converts it to interleaved 16-bit PCM at the end.
 * The music and speech generators each seed their own Rng and draw from it in a fixed order, so
 * adding, removing or reordering a draw changes all the audio after it. Both work in blocks, a
 * note or a syllable at a time, and hand their channels to toPcm. The resampler is separate: it
 * takes finished PCM and passes it through soxr in one call.
 */
#include "support/MusicLike.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonavell::test {

namespace {

// xorshift32: independent of the standard library's distributions.
struct Rng {
    // Must not be zero: the shifts and xors in next() would then return zero forever.
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Keeps the top 24 bits and divides by 2^24, so the result is at least 0 and below 1.
    double uniform() { return (next() >> 8) * (1.0 / 16777216.0); }
};

// Both vectors must have the same length. Mono is the mean of the two, and samples are written low
// byte first: 0.5 becomes 16384, or 0x4000, stored as 0x00 then 0x40. Values beyond full scale are
// clamped rather than wrapped.
PcmBytes toPcm(const std::vector<double>& left, const std::vector<double>& right, int channels) {
    PcmBytes out(left.size() * 2 * static_cast<std::size_t>(channels));
    std::size_t i = 0;
    for (std::size_t n = 0; n < left.size(); ++n) {
        for (int c = 0; c < channels; ++c) {
            const double v = channels == 1 ? 0.5 * (left[n] + right[n]) : (c == 0 ? left[n] : right[n]);
            const auto s = static_cast<int16_t>(std::clamp(std::lround(v * 32767.0), -32768L, 32767L));
            out[i++] = static_cast<int8_t>(static_cast<uint16_t>(s) & 0xff);
            out[i++] = static_cast<int8_t>(static_cast<uint16_t>(s) >> 8);
        }
    }
    return out;
}

}  // namespace

PcmBytes musicPcm(int rate, int channels, double seconds, uint32_t seed) {
    Rng rng{seed * 2654435761u + 1u};
    const auto frames = static_cast<std::size_t>(std::lround(seconds * rate));
    std::vector<double> left(frames, 0.0), right(frames, 0.0);
    const double fs = rate;
    const double scale[] = {0, 2, 4, 5, 7, 9, 11, 12};
    const auto noteLen = static_cast<std::size_t>(0.25 * fs);
    // A note's sound depends only on its pitch and the time since it began: each of the 16 melody and 8
    // bass notes is made once, as the same expressions would make it per note (the same bytes, many times
    // faster: the catalogue bench makes 100,000 minutes of it).
    const std::size_t span = 2 * noteLen;
    // The envelope rises from zero over 5 ms (t * 200 reaches 1 at 0.005 s), which avoids a click,
    // while the exponential makes the note decay.
    std::vector<double> env(span), tone[16], low[8];
    for (std::size_t k = 0; k < span; ++k) {
        const double t = static_cast<double>(k) / fs;
        env[k] = std::exp(-4.0 * t) * std::min(1.0, t * 200.0);
    }
    // Notes 0 to 7 are the lower octave, 8 to 15 the upper. Note 11 has scale[3] = 5 semitones
    // plus one octave: 220 * 2^(5/12 + 1), about 587 Hz. An empty vector marks a note not made
    // yet.
    const auto melody = [&](std::size_t note) -> const std::vector<double>& {
        std::vector<double>& v = tone[note];
        if (v.empty()) {
            const double pitch =
                220.0 * std::pow(2.0, scale[note % 8] / 12.0 + static_cast<double>(note / 8));
            v.resize(span);
            for (std::size_t k = 0; k < span; ++k) {
                const double t = static_cast<double>(k) / fs;
                double x = 0.0;
                // The last factor is 0 or 1 and drops harmonics that would alias. At 8000 Hz the
                // limit is 3600 Hz, so a pitch of 880 Hz keeps four harmonics (3520 Hz) and loses
                // the fifth and sixth.
                for (int h = 1; h <= 6; ++h)
                    x += std::sin(2 * std::numbers::pi * pitch * h * t) / (h * h) * (h * pitch < 0.45 * fs);
                v[k] = x;
            }
        }
        return v;
    };
    const auto bassOf = [&](std::size_t note) -> const std::vector<double>& {
        std::vector<double>& v = low[note];
        if (v.empty()) {
            const double bass = 55.0 * std::pow(2.0, scale[note] / 12.0);
            v.resize(span);
            for (std::size_t k = 0; k < span; ++k) {
                const double t = static_cast<double>(k) / fs;
                // The bass carries its own slower decay, so env is not applied to it when mixing;
                // the sine starts at zero anyway.
                v[k] = 0.5 * std::sin(2 * std::numbers::pi * bass * t) * std::exp(-2.0 * t);
            }
        }
        return v;
    };
    // A note lasts two steps, so it is added onto the tail of the one before. Since only the final
    // note can be cut short, a longer clip with the same rate and seed begins with the same
    // samples.
    for (std::size_t start = 0; start < frames; start += noteLen) {
        const std::size_t step = rng.next() % 8;
        const std::size_t octave = rng.next() % 2;
        const std::vector<double>& v = melody(step + 8 * octave);
        const std::vector<double>& b = bassOf(rng.next() % 8);
        const double pan = 0.2 + 0.6 * rng.uniform();
        const bool hit = rng.next() % 2;
        for (std::size_t n = start; n < std::min(frames, start + span); ++n) {
            const std::size_t k = n - start;
            left[n] += 0.25 * env[k] * v[k] * pan + 0.2 * b[k];
            right[n] += 0.25 * env[k] * v[k] * (1.0 - pan) + 0.2 * b[k];
        }
        if (hit) {
            // The burst covers half a step, 0.125 s. Both channels share one draw per frame, and
            // the number of draws depends on the rate.
            for (std::size_t n = start; n < std::min(frames, start + noteLen / 2); ++n) {
                const double t = static_cast<double>(n - start) / fs;
                const double noise = (rng.uniform() - 0.5) * 0.3 * std::exp(-30.0 * t);
                left[n] += noise;
                right[n] += noise * 0.8;
            }
        }
    }
    return toPcm(left, right, channels);
}

PcmBytes speechPcm(int rate, int channels, double seconds, uint32_t seed) {
    Rng rng{seed * 2246822519u + 7u};
    const auto frames = static_cast<std::size_t>(std::lround(seconds * rate));
    std::vector<double> out(frames, 0.0);
    const double fs = rate;
    const auto syll = static_cast<std::size_t>(0.2 * fs);
    double phase = 0.0;
    double y1[2] = {0, 0}, y2[2] = {0, 0};
    for (std::size_t start = 0; start < frames; start += syll) {
        // Every eighth syllable is silent: the first pause runs from about 1.4 s to 1.6 s. Only
        // the envelope is zeroed; the pulses, noise draws and filters run on.
        const bool pause = (start / syll) % 8 == 7;
        const double f0 = 110.0 + 60.0 * rng.uniform();
        const double formant[2] = {300.0 + 500.0 * rng.uniform(), 900.0 + 1400.0 * rng.uniform()};
        for (std::size_t n = start; n < std::min(frames, start + syll); ++n) {
            const double t = static_cast<double>(n - start) / static_cast<double>(syll);
            phase += f0 / fs;
            double x = 0.0;
            if (phase >= 1.0) {
                // Subtracting 1 instead of resetting keeps the fraction, so the average pitch
                // stays exact although pulses fall on whole samples.
                phase -= 1.0;
                x = 1.0;
            }
            x += 0.02 * (rng.uniform() - 0.5);
            const double env = pause ? 0.0 : std::sin(std::numbers::pi * t);
            double v = 0.0;
            for (int k = 0; k < 2; ++k) {
                // Two-pole resonator with a bandwidth of about 80 Hz. The pole radius r stays
                // below 1 (about 0.994 at 44100 Hz), so the output dies away between pulses.
                const double r = std::exp(-std::numbers::pi * 80.0 / fs);
                const double c =
                    2.0 * r * std::cos(2.0 * std::numbers::pi * std::min(formant[k], 0.4 * fs) / fs);
                const double y = x + c * y1[k] - r * r * y2[k];
                // y2 must take the old y1 before y1 is overwritten.
                y2[k] = y1[k];
                y1[k] = y;
                v += y;
            }
            out[n] = 0.02 * env * v;
        }
    }
    // The tiny start value avoids a division by zero when the clip is empty or silent; otherwise
    // the peak ends at 0.5.
    double peak = 1e-9;
    for (const double v : out) peak = std::max(peak, std::abs(v));
    for (double& v : out) v *= 0.5 / peak;
    return toPcm(out, out, channels);
}

PcmBytes resampledPcm(const PcmBytes& pcm, int channels, int from, int to) {
    const auto ch = static_cast<std::size_t>(channels);
    const std::size_t frames = pcm.size() / (2 * ch);
    const auto* in = reinterpret_cast<const int16_t*>(pcm.data());  // little-endian host, as the PCM
    // Room for the expected length plus 16 spare frames: 44100 frames from 44100 to 48000 Hz get
    // 48016. The product is taken in double, so it cannot overflow an integer.
    std::vector<int16_t> out((static_cast<std::size_t>(static_cast<double>(frames) * to / from) + 16) * ch);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    std::size_t done = 0;
    if (const soxr_error_t e = soxr_oneshot(from, to, ch, in, frames, nullptr, out.data(), out.size() / ch,
                                            &done, &io, &q, nullptr))
        throw std::runtime_error(std::string("resampling failed: ") + e);
    const auto* bytes = reinterpret_cast<const int8_t*>(out.data());
    // soxr counts frames per channel, so `done` is multiplied by the channels and two bytes; the
    // unused room is left out.
    return PcmBytes(bytes, bytes + done * ch * 2);
}

}  // namespace sonavell::test
