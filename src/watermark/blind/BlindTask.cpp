#include "watermark/blind/BlindTask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Util/ManipulasiMP3.h"
#include "base/FileHandle.h"
#include "codec/Mp3Tags.h"
#include "codec/MpegDecoder.h"

namespace sonavell {

namespace {

float sampleAt(const PcmBytes& pcm, std::size_t i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(pcm.data()) + 2 * i;
    return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)))) /
           32768.0f;
}

std::string secondsText(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

// The clipping guard: per stretch, the largest share of the mark that keeps every sample within full scale
// (or within the cover's own peak, where the cover already touches it); between stretches the share moves
// linearly from the smaller neighbour, so it never exceeds either stretch's own. A stretch is held until
// its successor's share is known, so the guard streams. It also sums the SNR.
class ClipGuard {
public:
    static constexpr std::size_t kStretch = 1024;

    explicit ClipGuard(int channels) : ch_(static_cast<std::size_t>(channels)) {}

    // One stretch (up to kStretch frames) of the cover and its mark, interleaved; the finished PCM of the
    // stretch before it (if any) is appended to `out`.
    void push(std::span<const float> cover, std::span<const float> mark, PcmBytes& out) {
        constexpr double kCeiling = 32767.0 / 32768.0;
        double share = 1.0;
        for (std::size_t i = 0; i < cover.size(); ++i) {
            const double x = cover[i], d = mark[i];
            const double limit = std::max(kCeiling, std::abs(x));
            if (std::abs(x + d) > limit && d != 0.0)
                share = std::min(share, std::clamp(((x + d > 0 ? limit : -limit) - x) / d, 0.0, 1.0));
        }
        if (held_) finish(std::min(heldShare_, share), out);
        held_ = true;
        heldCover_.assign(cover.begin(), cover.end());
        heldMark_.assign(mark.begin(), mark.end());
        leftShare_ = first_ ? share : std::min(heldShare_, share);
        first_ = false;
        heldShare_ = share;
        limited_ += share < 1.0;
    }
    // The last stretch.
    void flush(PcmBytes& out) {
        if (held_) finish(heldShare_, out);
        held_ = false;
    }
    std::size_t limited() const { return limited_; }
    double snrDb() const { return noise_ > 0.0 ? 10.0 * std::log10(signal_ / noise_) : INFINITY; }

private:
    void finish(double right, PcmBytes& out) {
        const std::size_t frames = heldCover_.size() / ch_, at = out.size();
        out.resize(at + 2 * heldCover_.size());
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kStretch;
            const double g = leftShare_ + (right - leftShare_) * t;
            for (std::size_t c = 0; c < ch_; ++c) {
                const std::size_t n = i * ch_ + c;
                const double x = heldCover_[n];
                const auto y = static_cast<std::int16_t>(
                    std::clamp(std::lround((x + g * heldMark_[n]) * 32768.0), -32768L, 32767L));
                const auto u = static_cast<std::uint16_t>(y);
                out[at + 2 * n] = static_cast<std::int8_t>(u & 0xff);
                out[at + 2 * n + 1] = static_cast<std::int8_t>(u >> 8);
                const double e = y / 32768.0 - x;
                signal_ += x * x;
                noise_ += e * e;
            }
        }
    }

    std::size_t ch_;
    bool held_ = false, first_ = true;
    std::vector<float> heldCover_, heldMark_;
    double heldShare_ = 1.0, leftShare_ = 1.0;
    std::size_t limited_ = 0;
    double signal_ = 0.0, noise_ = 0.0;
};

Result<BlindEmbedReport> tooShort(double seconds) {
    return fail(ErrorKind::Watermark, "the cover is " + secondsText(seconds) +
                                          " long; blind mode needs at least " +
                                          secondsText(blindShortestExcerptSeconds()));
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
    if (report.seconds < blindShortestExcerptSeconds()) return tooShort(report.seconds);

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
    std::vector<float> mark(frames * ch, 0.0f);
    if (audio.rate != kBlindSampleRate) {
        std::vector<float> d(n44);
        for (std::size_t c = 0; c < ch; ++c) {
            for (std::size_t i = 0; i < n44; ++i) d[i] = marked[i * ch + c];
            const std::vector<float> back = blindResample(d, kBlindSampleRate, audio.rate);
            for (std::size_t i = 0; i < std::min(frames, back.size()); ++i) mark[i * ch + c] = back[i];
        }
    } else {
        std::copy_n(marked.begin(), std::min(marked.size(), mark.size()), mark.begin());
    }
    marked = {};
    std::vector<float> cover(frames * ch);
    for (std::size_t i = 0; i < cover.size(); ++i) cover[i] = sampleAt(audio.pcm, i);
    ClipGuard guard(audio.channels);
    PcmBytes out;
    out.reserve(audio.pcm.size());
    const std::size_t stretch = ClipGuard::kStretch * ch;
    for (std::size_t at = 0; at < cover.size(); at += stretch) {
        const std::size_t n = std::min(stretch, cover.size() - at);
        guard.push(std::span(cover).subspan(at, n), std::span(mark).subspan(at, n), out);
    }
    guard.flush(out);
    audio.pcm = std::move(out);
    report.limitedBlocks = guard.limited();
    report.snrDb = guard.snrDb();
    return report;
}

namespace {

// A 44.1 kHz cover streamed from the decoder through the marker and the guard into the save, one block at
// a time: memory stays flat, and LAME encodes on its own thread while the next block is marked.
Result<BlindEmbedReport> streamMark(PcmStream& source, const std::filesystem::path& coverPath,
                                    SaveStream& save, std::span<const std::uint8_t> payload,
                                    BlindStrength strength, const BlindKey& key, const TaskControl& control) {
    const int channels = source.format().channels;
    const auto ch = static_cast<std::size_t>(channels);
    auto marker = BlindMarker::create(payload, strength, key, channels);
    if (!marker) return marker.failure();
    const std::size_t frameLen = kBlindFrame * ch, blockLen = kBlindBlockFrames * frameLen;
    const auto expected = static_cast<double>(std::max<std::int64_t>(source.expectedBytes(), 0)) / 2.0;
    std::vector<float> pending, block, cover, mark, before;
    std::vector<std::uint8_t> piece(1 << 16);
    std::size_t held = 0;  // bytes of a sample frame split between two reads
    bool ended = false;
    std::int64_t samples = 0;
    const auto fill = [&](std::size_t want) -> Status {
        while (!ended && pending.size() < want) {
            auto n = source.read(std::span<std::uint8_t>(piece).subspan(held));
            if (!n)
                return fail(ErrorKind::Input,
                            source.decodes() ? coverPath.string() + ": " + n.error() : n.error());
            if (*n == 0) {
                ended = true;
                break;
            }
            const std::size_t bytes = held + *n, whole = bytes / (2 * ch) * (2 * ch);
            for (std::size_t i = 0; i < whole; i += 2)
                pending.push_back(static_cast<float>(static_cast<std::int16_t>(
                                      static_cast<std::uint16_t>(piece[i] | (piece[i + 1] << 8)))) /
                                  32768.0f);
            held = bytes - whole;
            std::copy(piece.begin() + static_cast<long>(whole), piece.begin() + static_cast<long>(bytes),
                      piece.begin());
        }
        return {};
    };
    ClipGuard guard(channels);
    PcmBytes out;
    BlindEmbedReport report;
    report.payloadBytes = payload.size();
    for (;;) {
        if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
        if (Status s = fill(blockLen + frameLen); !s) return s.failure();
        if (pending.empty()) break;
        const std::size_t n = std::min(blockLen, pending.size());
        cover.assign(pending.begin(), pending.begin() + static_cast<long>(n));
        block = cover;
        const std::span<const float> after = pending.size() >= n + frameLen
                                                 ? std::span<const float>(pending).subspan(n, frameLen)
                                                 : std::span<const float>{};
        marker->markBlock(block, before, after);
        mark.resize(n);
        for (std::size_t i = 0; i < n; ++i) mark[i] = block[i] - cover[i];
        if (n >= frameLen)
            before.assign(block.begin() + static_cast<long>(n / frameLen * frameLen - frameLen),
                          block.begin() + static_cast<long>(n / frameLen * frameLen));
        const std::size_t stretch = ClipGuard::kStretch * ch;
        out.clear();
        for (std::size_t at = 0; at < n; at += stretch) {
            const std::size_t m = std::min(stretch, n - at);
            guard.push(std::span(cover).subspan(at, m), std::span(mark).subspan(at, m), out);
        }
        if (Status s = save.write(out); !s) return fail(ErrorKind::Output, s.error());
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(n));
        samples += static_cast<std::int64_t>(n);
        // The last share is the encoder's drain at commit.
        if (expected > 0.0) control.report(0.95 * std::min(1.0, static_cast<double>(samples) / expected));
    }
    out.clear();
    guard.flush(out);
    if (Status s = save.write(out); !s) return fail(ErrorKind::Output, s.error());
    report.seconds = static_cast<double>(samples) / static_cast<double>(ch) / kBlindSampleRate;
    if (report.seconds < blindShortestExcerptSeconds()) return tooShort(report.seconds);
    report.blocks = static_cast<double>(samples / static_cast<std::int64_t>(frameLen)) / kBlindBlockFrames;
    report.limitedBlocks = guard.limited();
    report.snrDb = guard.snrDb();
    return report;
}

}  // namespace

Result<BlindEmbedOutcome> blindEmbedFile(const std::filesystem::path& cover,
                                         std::span<const std::uint8_t> payload, BlindStrength strength,
                                         const BlindKey& key, const std::filesystem::path& output,
                                         LameEncoder::Bitrate wanted, const TaskControl& control) {
    if (auto framed = blindFrameMessage(payload, key); !framed) return framed.failure();
    auto source = openAudioSource(cover);
    if (!source) return fail(ErrorKind::Input, source.error());
    const PcmFormat format = (*source)->format();
    BlindEmbedOutcome out;
    out.rate = static_cast<int>(format.sampleRate);
    out.channels = format.channels;
    auto tags = readMp3Tags(cover);
    if (!tags) return fail(ErrorKind::Input, tags.error());
    // Through the one gateway: LAME at the cover's rate, the cover's tags, the file renamed into place
    // only when complete.
    const LameEncoder::Bitrate bitrate =
        wanted.lameDefault() ? keptBitrate(mpegBitrateClassOf(cover)) : wanted;
    ManipulasiMP3 gateway;
    const auto begin = [&] {
        return gateway.beginSave(PcmFormat::pcm16(static_cast<float>(out.rate), out.channels),
                                 output.string(), *tags, {}, SaveFiles::Mp3Only, bitrate);
    };
    if (out.rate == kBlindSampleRate) {
        auto save = begin();
        if (!save) return fail(ErrorKind::Output, save.error());
        out.written = (*save)->bitrate();
        auto report = streamMark(**source, cover, **save, payload, strength, key, control);
        if (!report) return report.failure();
        out.report = *report;
        auto written = (*save)->commit();
        if (!written) return fail(ErrorKind::Output, written.error());
        out.mp3Bytes = *written;
        control.report(1.0);
        return out;
    }
    // At another rate the whole cover is resampled to the mark's rate and the mark back to the cover's.
    DecodedAudio audio;
    audio.rate = out.rate;
    audio.channels = out.channels;
    auto pcm = ManipulasiMP3::readAll(**source);
    if (!pcm)
        return fail(ErrorKind::Input,
                    (*source)->decodes() ? cover.string() + ": " + pcm.error() : pcm.error());
    audio.pcm = std::move(*pcm);
    source->reset();  // the decoder's buffers are not needed while marking
    control.report(0.3);
    if (audio.frames() == 0) return fail(ErrorKind::Input, cover.string() + ": holds no audio");
    auto report = blindMarkPcm(audio, payload, strength, key);
    if (!report) return report.failure();
    out.report = *report;
    if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
    control.report(0.7);
    auto save = begin();
    if (!save) return fail(ErrorKind::Output, save.error());
    out.written = (*save)->bitrate();
    if (Status s = (*save)->write(audio.pcm); !s) return fail(ErrorKind::Output, s.error());
    auto written = (*save)->commit();
    if (!written) return fail(ErrorKind::Output, written.error());
    out.mp3Bytes = *written;
    control.report(1.0);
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
    // At 44.1 kHz the decoded signal is searched where it lies: a copy of a long file costs more than the
    // search.
    if (signal->rate == kBlindSampleRate)
        return blindDetect(std::span<const float>(signal->mid.data(), signal->mid.size()), key, options);
    std::vector<float> mono =
        blindResample(std::span<const float>(signal->mid.data(), signal->mid.size()), signal->rate);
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
