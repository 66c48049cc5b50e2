#include "watermark/blind/BlindTask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Util/ManipulasiMP3.h"

namespace sonavell {

namespace {

float sampleAt(const PcmBytes& pcm, std::size_t i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(pcm.data()) + 2 * i;
    return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)))) /
           32768.0f;
}

void storeAt(PcmBytes& pcm, std::size_t i, double v) {
    const auto s = static_cast<std::int16_t>(std::clamp(std::lround(v * 32768.0), -32768L, 32767L));
    const auto u = static_cast<std::uint16_t>(s);
    pcm[2 * i] = static_cast<std::int8_t>(u & 0xff);
    pcm[2 * i + 1] = static_cast<std::int8_t>(u >> 8);
}

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

}  // namespace

Result<BlindEmbedReport> blindMarkPcm(DecodedAudio& audio, std::span<const std::uint8_t> payload,
                                      BlindStrength strength, const BlindKey& key) {
    if (audio.channels < 1 || audio.channels > 2 || audio.rate <= 0)
        return fail(ErrorKind::Input, "the audio must be mono or stereo PCM");
    if (auto framed = blindFrameMessage(payload, key); !framed) return framed.failure();
    const auto ch = static_cast<std::size_t>(audio.channels);
    const auto frames = static_cast<std::size_t>(audio.frames());
    BlindEmbedReport report;
    report.payloadBytes = payload.size();
    report.seconds = static_cast<double>(frames) / audio.rate;
    if (report.seconds < blindShortestExcerptSeconds())
        return fail(ErrorKind::Watermark, "the cover is " + seconds(report.seconds) +
                                              " long; blind mode needs at least " +
                                              seconds(blindShortestExcerptSeconds()));

    // Each channel at 44.1 kHz, marked there; the mark is the difference, formed in the marked copy's own
    // storage (channels are taken again rather than kept: a long cover is held once at each rate).
    const auto channel44 = [&](std::size_t c) {
        std::vector<float> one(frames);
        for (std::size_t i = 0; i < frames; ++i) one[i] = sampleAt(audio.pcm, i * ch + c);
        return audio.rate == kBlindSampleRate ? one : blindResample(one, audio.rate);
    };
    std::vector<float> marked;
    std::size_t n44 = 0;
    for (std::size_t c = 0; c < ch; ++c) {
        const std::vector<float> one = channel44(c);
        if (c == 0) {
            n44 = one.size();
            marked.assign(n44 * ch, 0.0f);
        }
        for (std::size_t i = 0; i < std::min(n44, one.size()); ++i) marked[i * ch + c] = one[i];
    }
    auto stats = blindEmbed(marked, audio.channels, payload, strength, key);
    if (!stats) return stats.failure();
    report.blocks = stats->blocks;
    for (std::size_t c = 0; c < ch; ++c) {
        const std::vector<float> one = channel44(c);
        for (std::size_t i = 0; i < std::min(n44, one.size()); ++i) marked[i * ch + c] -= one[i];
    }
    // At another rate the mark goes back channel by channel.
    std::vector<std::vector<float>> resampled;
    if (audio.rate != kBlindSampleRate) {
        resampled.resize(ch);
        std::vector<float> d(n44);
        for (std::size_t c = 0; c < ch; ++c) {
            for (std::size_t i = 0; i < n44; ++i) d[i] = marked[i * ch + c];
            resampled[c] = blindResample(d, kBlindSampleRate, audio.rate);
            resampled[c].resize(frames, 0.0f);
        }
        marked = {};
    }
    const auto markAt = [&](std::size_t i, std::size_t c) -> double {
        if (!resampled.empty()) return resampled[c][i];
        return i < n44 ? marked[i * ch + c] : 0.0f;
    };

    // The clipping guard: per stretch, the largest share of the mark that keeps every sample within full
    // scale (or within the cover's own peak, where the cover already touches it); between stretches the
    // share moves linearly from the smaller neighbour, so it never exceeds either stretch's own.
    constexpr std::size_t kStretch = 1024;
    constexpr double kCeiling = 32767.0 / 32768.0;
    const std::size_t stretches = (frames + kStretch - 1) / kStretch;
    std::vector<double> share(stretches, 1.0);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < ch; ++c) {
            const double x = sampleAt(audio.pcm, i * ch + c), d = markAt(i, c);
            const double limit = std::max(kCeiling, std::abs(x));
            if (std::abs(x + d) > limit && d != 0.0) {
                const double g = ((x + d > 0 ? limit : -limit) - x) / d;
                share[i / kStretch] = std::min(share[i / kStretch], std::clamp(g, 0.0, 1.0));
            }
        }
    }
    report.limitedBlocks =
        static_cast<std::size_t>(std::count_if(share.begin(), share.end(), [](double s) { return s < 1.0; }));
    double signal = 0.0, noise = 0.0;
    for (std::size_t b = 0; b < stretches; ++b) {
        const double left = b > 0 ? std::min(share[b - 1], share[b]) : share[b];
        const double right = b + 1 < stretches ? std::min(share[b], share[b + 1]) : share[b];
        const std::size_t first = b * kStretch, last = std::min(frames, first + kStretch);
        for (std::size_t i = first; i < last; ++i) {
            const double t = static_cast<double>(i - first) / kStretch;
            const double g = left + (right - left) * t;
            for (std::size_t c = 0; c < ch; ++c) {
                const double x = sampleAt(audio.pcm, i * ch + c);
                storeAt(audio.pcm, i * ch + c, x + g * markAt(i, c));
                const double y = sampleAt(audio.pcm, i * ch + c);
                signal += x * x;
                noise += (y - x) * (y - x);
            }
        }
    }
    report.snrDb = noise > 0.0 ? 10.0 * std::log10(signal / noise) : INFINITY;
    return report;
}

Result<BlindEmbedOutcome> blindEmbedFile(const std::filesystem::path& cover,
                                         std::span<const std::uint8_t> payload, BlindStrength strength,
                                         const BlindKey& key, const std::filesystem::path& output,
                                         LameEncoder::Bitrate wanted) {
    if (auto framed = blindFrameMessage(payload, key); !framed) return framed.failure();
    auto audio = readCoverAudio(cover);
    if (!audio) return fail(ErrorKind::Input, audio.error());
    auto report = blindMarkPcm(*audio, payload, strength, key);
    if (!report) return report.failure();
    BlindEmbedOutcome out;
    out.report = *report;
    out.rate = audio->rate;
    out.channels = audio->channels;
    // Through the one gateway: LAME at the cover's rate, the cover's tags, the file renamed into place
    // only when complete.
    ManipulasiMP3 gateway;
    const LameEncoder::Bitrate bitrate =
        wanted.lameDefault() ? keptBitrate(mpegBitrateClassOf(cover)) : wanted;
    auto save = gateway.beginSave(PcmFormat::pcm16(static_cast<float>(audio->rate), audio->channels),
                                  output.string(), audio->tags, {}, SaveFiles::Mp3Only, bitrate);
    if (!save) return fail(ErrorKind::Output, save.error());
    out.written = (*save)->bitrate();
    if (Status s = (*save)->write(audio->pcm); !s) return fail(ErrorKind::Output, s.error());
    auto written = (*save)->commit();
    if (!written) return fail(ErrorKind::Output, written.error());
    out.mp3Bytes = *written;
    return out;
}

BlindDetection blindDetectPcm(const DecodedAudio& audio, const BlindKey& key,
                              const BlindDetectOptions& options) {
    const auto ch = static_cast<std::size_t>(std::max(audio.channels, 1));
    const auto frames = static_cast<std::size_t>(audio.frames());
    std::vector<float> mid(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        float s = 0.0f;
        for (std::size_t c = 0; c < ch; ++c) s += sampleAt(audio.pcm, i * ch + c);
        mid[i] = s / static_cast<float>(ch);
    }
    return blindDetect(blindResample(mid, audio.rate), key, options);
}

Result<BlindDetection> blindSearchFile(const std::filesystem::path& marked, const BlindKey& key,
                                       const BlindDetectOptions& options) {
    auto signal = readRobustSignal(marked);
    if (!signal) return fail(ErrorKind::Input, signal.error());
    std::vector<float> mono;
    if (signal->rate == kBlindSampleRate) {
        mono.assign(signal->mid.begin(), signal->mid.end());
    } else {
        mono = blindResample(std::span<const float>(signal->mid.data(), signal->mid.size()), signal->rate);
    }
    signal->mid = {};
    return blindDetect(mono, key, options);
}

Result<BlindDetection> blindExtractFile(const std::filesystem::path& marked, const BlindKey& key,
                                        const BlindDetectOptions& options) {
    auto found = blindSearchFile(marked, key, options);
    if (!found) return found;
    if (!found->payload) {
        char z[32];
        std::snprintf(z, sizeof z, "%.1f", found->pilotZ);
        return fail(ErrorKind::Watermark, marked.string() +
                                              ": no watermark found (blind mode; best pilot score " + z +
                                              ", where unmarked audio scores up to about 5)");
    }
    return found;
}

}  // namespace sonavell
