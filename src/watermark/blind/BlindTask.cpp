#include "watermark/blind/BlindTask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "audio/ManipulasiMP3.h"
#include "base/FileHandle.h"
#include "codec/Mp3Tags.h"
#include "codec/MpegDecoder.h"
#include "watermark/shared/MarkDriver.h"
#include "watermark/shared/Resampler.h"
#include "watermark/shared/Samples.h"

namespace sonavell {

namespace {

std::string secondsText(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

// std::lround's rounding without its library call: the guard rounds every sample of the song.
long roundHalfAway(double v) { return static_cast<long>(v + (v >= 0.0 ? 0.5 : -0.5)); }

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
                    std::clamp(roundHalfAway((x + g * heldMark_[n]) * 32768.0), -32768L, 32767L));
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

// Marks a cover at any rate as its samples arrive, in flat memory: the cover goes to 44.1 kHz, is marked
// there one block copy at a time, the mark (marked minus unmarked) comes back to the cover's rate and is
// added to the cover's own samples through the clipping guard, so outside the mark's band the cover stays
// as it was.
class MarkPipeline {
public:
    static Result<MarkPipeline> create(std::span<const std::uint8_t> payload, BlindStrength strength,
                                       const BlindKey& key, int rate, int channels) {
        auto marker = BlindMarker::create(payload, strength, key, channels);
        if (!marker) return marker.failure();
        auto down = Resampler::make(rate, kBlindSampleRate, channels, ResampleQuality::HighWide);
        if (!down) return fail(ErrorKind::Watermark, down.error());
        auto up = Resampler::make(kBlindSampleRate, rate, channels, ResampleQuality::HighWide);
        if (!up) return fail(ErrorKind::Watermark, up.error());
        return MarkPipeline(std::move(*marker), std::move(*down), std::move(*up), rate, channels);
    }

    // The next cover samples (interleaved, whole sample frames); finished PCM is appended to `out`.
    Status push(std::span<const float> cover, PcmBytes& out) {
        cover_.insert(cover_.end(), cover.begin(), cover.end());
        coverSamples_ += static_cast<std::int64_t>(cover.size());
        if (Status s = down_.process(cover, pending_); !s) return s;
        // A block is marked once the frame after it has arrived: the high-pass looks one frame ahead.
        while (pending_.size() >= blockLen_ + frameLen_)
            if (Status s = markNext(); !s) return s;
        emit(false, out);
        return {};
    }

    // The end of the cover: the rest is marked, drained and appended to `out`.
    Status finish(PcmBytes& out) {
        if (Status s = down_.finish(pending_); !s) return s;
        while (!pending_.empty())
            if (Status s = markNext(); !s) return s;
        if (Status s = up_.finish(mark_); !s) return s;
        // The two resamplers' lengths round differently: the cover's own length rules.
        mark_.resize(cover_.size(), 0.0f);
        emit(true, out);
        guard_.flush(out);
        return {};
    }

    double seconds() const { return static_cast<double>(coverSamples_) / static_cast<double>(ch_) / rate_; }
    double blocks() const { return static_cast<double>(markedFrames_) / kBlindBlockFrames; }
    std::size_t limited() const { return guard_.limited(); }
    double snrDb() const { return guard_.snrDb(); }

private:
    MarkPipeline(BlindMarker marker, Resampler down, Resampler up, int rate, int channels)
        : marker_(std::move(marker)),
          down_(std::move(down)),
          up_(std::move(up)),
          guard_(channels),
          rate_(rate),
          ch_(static_cast<std::size_t>(channels)),
          frameLen_(kBlindFrame * ch_),
          blockLen_(kBlindBlockFrames * frameLen_) {}

    // Marks the next block copy (or what is left of the cover) and passes its mark to the way back.
    Status markNext() {
        const std::size_t n = std::min(blockLen_, pending_.size());
        block_.assign(pending_.begin(), pending_.begin() + static_cast<long>(n));
        const std::span<const float> after = pending_.size() >= n + frameLen_
                                                 ? std::span<const float>(pending_).subspan(n, frameLen_)
                                                 : std::span<const float>{};
        marker_.markBlock(block_, before_, after);
        markedFrames_ += static_cast<std::int64_t>(n / frameLen_);
        if (n >= frameLen_)
            before_.assign(block_.begin() + static_cast<long>(n / frameLen_ * frameLen_ - frameLen_),
                           block_.begin() + static_cast<long>(n / frameLen_ * frameLen_));
        for (std::size_t i = 0; i < n; ++i) block_[i] -= pending_[i];
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
        return up_.process(block_, mark_);
    }

    // Hands the guard every whole stretch of the cover whose mark is back (at the end, the rest too).
    void emit(bool all, PcmBytes& out) {
        const std::size_t stretch = ClipGuard::kStretch * ch_;
        const std::size_t ready = std::min(cover_.size(), mark_.size());
        std::size_t at = 0;
        for (; at + stretch <= ready || (all && at < ready); at += std::min(stretch, ready - at))
            guard_.push(std::span(cover_).subspan(at, std::min(stretch, ready - at)),
                        std::span(mark_).subspan(at, std::min(stretch, ready - at)), out);
        cover_.erase(cover_.begin(), cover_.begin() + static_cast<long>(at));
        mark_.erase(mark_.begin(), mark_.begin() + static_cast<long>(at));
    }

    BlindMarker marker_;
    Resampler down_, up_;
    ClipGuard guard_;
    int rate_;
    std::size_t ch_, frameLen_, blockLen_;
    // The cover at its rate waiting for its mark, the mark back at that rate, the cover at 44.1 kHz
    // waiting to be marked; the block being marked and the marked frame before it.
    std::vector<float> cover_, mark_, pending_, block_, before_;
    std::int64_t coverSamples_ = 0, markedFrames_ = 0;
};

void appendSamples(std::span<const std::uint8_t> bytes, std::vector<float>& out) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<float>(sample16(bytes[i], bytes[i + 1])) / 32768.0f);
}

// The marker hands over a whole block (about 12 s) at once: LAME keeps encoding it while the next block is
// marked, instead of waiting for it.
constexpr double kEncoderQueueSeconds = 13.0;

// The pipeline as the driver runs it: whole sample frames in, the marked PCM out as the mark comes back.
class BlindCoverMarker : public Marker {
public:
    BlindCoverMarker(MarkPipeline pipeline, int channels, std::size_t payloadBytes)
        : pipeline_(std::move(pipeline)),
          frameBytes_(2 * static_cast<std::size_t>(channels)),
          payloadBytes_(payloadBytes) {}

    PieceRule rule() const override {
        PieceRule r;
        r.bytes = 1 << 16;
        r.frameBytes = frameBytes_;
        r.markShare = 0.95;  // the last share is the encoder's drain at commit
        return r;
    }
    Status mark(std::span<int8_t> piece, MarkSink& sink) override {
        samples_.clear();
        appendSamples(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()), samples_);
        out_.clear();
        if (Status s = pipeline_.push(samples_, out_); !s) return fail(ErrorKind::Watermark, s.error());
        return written(sink);
    }
    Status finish(MarkSink& sink) override {
        out_.clear();
        if (Status s = pipeline_.finish(out_); !s) return fail(ErrorKind::Watermark, s.error());
        if (Status s = written(sink); !s) return s;
        report_.payloadBytes = payloadBytes_;
        report_.seconds = pipeline_.seconds();
        if (report_.seconds < blindShortestExcerptSeconds()) return tooShort(report_.seconds).failure();
        report_.blocks = pipeline_.blocks();
        report_.limitedBlocks = pipeline_.limited();
        report_.snrDb = pipeline_.snrDb();
        return {};
    }
    const BlindEmbedReport& report() const { return report_; }

private:
    Status written(MarkSink& sink) {
        if (Status s = sink.write(out_); !s) return fail(ErrorKind::Output, s.error());
        return {};
    }
    MarkPipeline pipeline_;
    std::size_t frameBytes_, payloadBytes_;
    std::vector<float> samples_;
    PcmBytes out_;
    BlindEmbedReport report_;
};

// The cover from `open` through the pipeline into `target`: memory stays flat at every rate, and LAME
// encodes on its own thread while the next block is marked.
Result<BlindEmbedOutcome> blindMarkInto(const std::filesystem::path& cover, const CoverOpener& open,
                                        std::span<const std::uint8_t> payload, BlindStrength strength,
                                        const BlindKey& key, const MarkTarget& target,
                                        const TaskControl& control, Mp3Tags* tags) {
    if (auto framed = blindFrameMessage(payload, key); !framed) return framed.failure();
    std::optional<BlindCoverMarker> marker;
    const auto make = [&](const PcmFormat& format) -> Result<Marker*> {
        auto pipeline = MarkPipeline::create(payload, strength, key, static_cast<int>(format.sampleRate),
                                             format.channels);
        if (!pipeline) return pipeline.failure();
        return &marker.emplace(std::move(*pipeline), format.channels, payload.size());
    };
    MarkTarget kept = target;
    kept.queueSeconds = kEncoderQueueSeconds;
    auto run = runMarker(cover, open, make, kept, control);
    if (!run) return run.failure();
    return markedFileOutcome<BlindEmbedOutcome>(*run, marker->report(), target, tags);
}

}  // namespace

Result<BlindEmbedReport> blindMarkPcm(DecodedAudio& audio, std::span<const std::uint8_t> payload,
                                      BlindStrength strength, const BlindKey& key) {
    if (audio.channels < 1 || audio.channels > 2 || audio.rate <= 0)
        return fail(ErrorKind::Input, "the audio must be mono or stereo PCM");
    if (auto framed = blindFrameMessage(payload, key); !framed) return framed.failure();
    const double seconds = static_cast<double>(audio.frames()) / audio.rate;
    if (seconds < blindShortestExcerptSeconds()) return tooShort(seconds);
    const PcmFormat format = PcmFormat::pcm16(static_cast<float>(audio.rate), audio.channels);
    const auto open = [&](bool) -> Result<OpenedCover> {
        return OpenedCover{std::make_unique<MemoryPcmStream>(audio.pcm, format), {}};
    };
    PcmBytes marked;
    marked.reserve(audio.pcm.size());
    MarkTarget target;
    target.memory = &marked;
    auto out = blindMarkInto({}, open, payload, strength, key, target, {}, nullptr);
    if (!out) return out.failure();
    audio.pcm = std::move(marked);
    return out->report;
}

Result<BlindEmbedOutcome> blindMarkCover(const std::filesystem::path& cover,
                                         std::span<const std::uint8_t> payload, BlindStrength strength,
                                         const BlindKey& key, const MarkTarget& target,
                                         const TaskControl& control, Mp3Tags* tags) {
    // Through the one gateway: LAME at the cover's rate, the cover's tags, the file renamed into place only
    // when complete.
    const MarkedFileCover marked = markedFileCover(cover, target);
    return blindMarkInto(cover, marked.open, payload, strength, key, marked.target, control, tags);
}

Result<BlindEmbedOutcome> blindEmbedFile(const std::filesystem::path& cover,
                                         std::span<const std::uint8_t> payload, BlindStrength strength,
                                         const BlindKey& key, const std::filesystem::path& output,
                                         LameEncoder::Bitrate wanted, const TaskControl& control) {
    MarkTarget target;
    target.output = output.string();
    target.bitrate = wanted;
    return blindMarkCover(cover, payload, strength, key, target, control);
}

BlindDetection blindDetectPcm(const DecodedAudio& audio, const BlindKey& key,
                              const BlindDetectOptions& options) {
    std::vector<float> mid;
    appendMid(audio.pcm, std::max(audio.channels, 1), mid);
    return blindDetectScan(blindResample(mid, audio.rate, kBlindScanRate), key, options);
}

namespace {

// Decodes any MP3 or WAVE file piece by piece into the detector's copy (the mean of its channels at
// kBlindScanRate) and hands each piece to `take` with the share of the file read so far; `take` returns
// false to stop reading. A cancel stops it between pieces. Errors: Input, Cancelled.
Status streamBlindScan(const std::filesystem::path& file, const TaskControl& control,
                       const std::function<bool(std::span<const float>, double)>& take,
                       int audioStream = -1) {
    auto source = openAudioSource(file, audioStream);
    if (!source) return fail(ErrorKind::Input, source.error());
    PcmStream& stream = **source;
    const PcmFormat format = stream.format();
    const auto ch = static_cast<std::size_t>(format.channels);
    auto resampler =
        Resampler::make(static_cast<int>(format.sampleRate), kBlindScanRate, 1, ResampleQuality::HighWide);
    if (!resampler) return fail(ErrorKind::Input, resampler.error());
    const auto expected = static_cast<double>(std::max<std::int64_t>(stream.expectedBytes(), 1));
    std::vector<std::uint8_t> piece(1 << 16);
    std::vector<float> mid, scan;
    std::size_t held = 0;  // bytes of a sample frame split between two reads
    double bytesRead = 0.0;
    for (;;) {
        if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
        auto n = stream.read(std::span<std::uint8_t>(piece).subspan(held));
        if (!n)
            return fail(ErrorKind::Input, stream.decodes() ? file.string() + ": " + n.error() : n.error());
        if (*n == 0) break;
        const std::size_t bytes = held + *n, frames = bytes / (2 * ch);
        mid.clear();
        appendMid(std::span(reinterpret_cast<const std::int8_t*>(piece.data()), frames * 2 * ch),
                  format.channels, mid);
        held = bytes - frames * 2 * ch;
        std::copy(piece.begin() + static_cast<long>(frames * 2 * ch),
                  piece.begin() + static_cast<long>(bytes), piece.begin());
        scan.clear();
        if (Status s = resampler->process(mid, scan); !s) return fail(ErrorKind::Input, s.error());
        bytesRead += static_cast<double>(*n);
        if (!take(scan, std::min(1.0, bytesRead / expected))) return {};
    }
    if (bytesRead == 0.0) return fail(ErrorKind::Input, file.string() + ": holds no audio");
    scan.clear();
    if (Status s = resampler->finish(scan); !s) return fail(ErrorKind::Input, s.error());
    take(scan, 1.0);
    return {};
}

}  // namespace

Result<std::vector<float>> readBlindScan(const std::filesystem::path& file, const TaskControl& control) {
    std::vector<float> scan;
    Status s = streamBlindScan(file, control, [&](std::span<const float> piece, double share) {
        scan.insert(scan.end(), piece.begin(), piece.end());
        control.report(share);
        return true;
    });
    if (!s) return s.failure();
    return scan;
}

Result<BlindDetection> blindSearchFile(const std::filesystem::path& marked, const BlindKey& key,
                                       const BlindDetectOptions& options, const TaskControl& control,
                                       int audioStream) {
    BlindWindowSearch search(key, options);
    // Reading is 30 % of the progress, searching the rest: the share of the file the searched windows
    // reach. Both only grow, so the sum does too.
    double read = 0.0, searched = 0.0;
    Status s = streamBlindScan(
        marked, control,
        [&](std::span<const float> piece, double share) {
            read = share;
            const int before = search.windows();
            search.push(piece, control);
            if (search.windows() != before) searched = share;
            control.report(0.3 * read + 0.7 * searched);
            return !search.found();
        },
        audioStream);
    if (!s) return s.failure();
    search.finish(control);
    if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
    control.report(1.0);
    return search.result();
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
