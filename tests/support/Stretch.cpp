/*
 * Changes the tempo or the pitch of PCM by cutting it into overlapping windowed segments and
 * laying them down at a new spacing. The pitch shift builds on the tempo change and then resamples
 * the stretched result.
 */
#include "support/Stretch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "support/MusicLike.h"

namespace sonavell::test {

PcmBytes tempoChangedPcm(const PcmBytes& pcm, int channels, double tempo) {
    // Waveform-similarity overlap-add: Hann segments of 46 ms at half overlap, each taken near its nominal
    // place where it best continues the segment before (searched +-3 ms, every 4th sample compared).
    constexpr std::size_t W = 2048, Hs = W / 2, kTolerance = 128, kStride = 4;
    const auto ch = static_cast<std::size_t>(channels);
    const std::size_t frames = pcm.size() / (2 * ch);
    std::vector<int16_t> in(frames * ch);
    std::memcpy(in.data(), pcm.data(), in.size() * 2);
    // The search runs on the sum of the channels, so all of them move by the same offset and stay
    // aligned with each other.
    std::vector<float> mono(frames, 0.0f);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < ch; ++c) mono[i] += static_cast<float>(in[i * ch + c]);
    // Dividing by W, not W - 1, makes win[i] + win[i + 1024] equal 1, so overlapping halves keep
    // the level.
    std::vector<float> win(W);
    for (std::size_t i = 0; i < W; ++i)
        win[i] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / W));
    const auto outFrames = static_cast<std::size_t>(static_cast<double>(frames) / tempo);
    std::vector<float> out((outFrames + W) * ch, 0.0f);
    std::size_t prev = 0;
    for (std::size_t k = 0;; ++k) {
        const double nominal = static_cast<double>(k * Hs) * tempo;
        // Keeps every read below inside the input and stops once the output is covered. An input
        // of 3200 frames or fewer stops at k = 0 and gives silence.
        if (nominal + W + kTolerance + Hs >= static_cast<double>(frames) || k * Hs >= outFrames) break;
        std::size_t pos = 0;
        if (k > 0) {
            // At tempo 1.03, segment 10 lands at output frame 10240 and is searched around input
            // frame 10547, from 10419 to 10675.
            const auto centre = static_cast<std::size_t>(nominal);
            const std::size_t natural = prev + Hs;
            double best = -1e300;
            for (std::size_t p = centre > kTolerance ? centre - kTolerance : 0; p <= centre + kTolerance;
                 ++p) {
                double s = 0.0;
                for (std::size_t i = 0; i < Hs; i += kStride) s += double(mono[p + i]) * mono[natural + i];
                // On ties the earliest candidate wins.
                if (s > best) {
                    best = s;
                    pos = p;
                }
            }
        }
        for (std::size_t i = 0; i < W; ++i)
            for (std::size_t c = 0; c < ch; ++c)
                out[(k * Hs + i) * ch + c] += win[i] * static_cast<float>(in[(pos + i) * ch + c]);
        // The place really used, not the nominal one, decides what the next segment must continue.
        prev = pos;
    }
    std::vector<int16_t> samples(outFrames * ch);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(std::lround(std::clamp(out[i], -32768.0f, 32767.0f)));
    PcmBytes bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

PcmBytes pitchShiftedPcm(const PcmBytes& pcm, int channels, int rate, double cents) {
    // Longer by the factor, then read that much faster: the length back, the frequencies moved.
    const double factor = std::exp2(cents / 1200.0);
    const PcmBytes longer = tempoChangedPcm(pcm, channels, 1.0 / factor);
    // At +1200 cents the factor is 2: twice as long, then resampled from 2 * rate to rate, which
    // halves the length and doubles the frequencies. The source rate is rounded to whole hertz.
    return resampledPcm(longer, channels, static_cast<int>(std::lround(rate * factor)), rate);
}

}  // namespace sonavell::test
