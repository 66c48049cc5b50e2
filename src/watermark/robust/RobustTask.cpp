#include "watermark/robust/RobustTask.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "audio/ManipulasiMP3.h"
#include "base/FileHandle.h"
#include "codec/LameEncoder.h"
#include "codec/MpegDecoder.h"
#include "watermark/robust/RobustSamples.h"
#include "watermark/robust/RobustTimeMap.h"
#include "watermark/shared/MarkDriver.h"
#include "watermark/shared/Resampler.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

namespace {

// One file's signal into a store, at `rate` (resampled when the file's own differs).
Status spillSignal(PcmStream& stream, const std::filesystem::path& file, int rate, RobustSampleStore& store,
                   const TaskControl& control) {
    const auto own = static_cast<int>(stream.format().sampleRate);
    const auto append = [&store](std::span<const float> p) { store.append(p); };
    // At equal rates the samples reach the store as decoded, without passing through a filter.
    if (own == rate) {
        if (Status s = decodeMid(stream, file, control, append); !s) return s;
    } else {
        auto resampler = Resampler::make(own, rate, 1, ResampleQuality::High);
        if (!resampler) return resampler.failure();
        Status resampled;  // the first failure of the resampler, if any
        if (Status s = decodeMid(stream, file, control,
                                 [&](std::span<const float> p) {
                                     // The sink returns nothing, so a resampler failure is kept in
                                     // `resampled` and the remaining pieces are skipped while the
                                     // decode runs on. A decode failure is therefore reported
                                     // ahead of a resampler failure.
                                     if (resampled) resampled = resampler->process(p, append);
                                 });
            !s)
            return s;
        // Gives out what the resampler still holds after the last piece; without it the end of the
        // signal would be missing. It must come before store.finish().
        if (resampled) resampled = resampler->finish(append);
        if (!resampled) return resampled;
    }
    // append() reports no errors, so a failed write to the temporary file first shows here. The
    // size is tested afterwards, since resampling decides how many samples there are.
    if (Status s = store.finish(); !s) return s;
    if (store.size() == 0) return fail(file.string() + ": holds no audio");
    return {};
}

}  // namespace

Result<RobustSignal> readRobustSignal(const std::filesystem::path& file, const TaskControl& control) {
    auto source = openAudioSource(file);
    if (!source) return source.failure();
    PcmStream& stream = **source;
    RobustSignal out;
    out.rate = static_cast<int>(stream.format().sampleRate);
    // Turns the estimated bytes into frames for the reservation, where a negative estimate counts
    // as 0 because it would become a huge unsigned number. An hour of stereo at 44.1 kHz is
    // 635,040,000 bytes, or 158,760,000 frames; one part in 64 more gives 161,240,625, plus
    // 65,536.
    const auto ch = static_cast<std::size_t>(stream.format().channels);
    // A little over the estimate: a regrowth would copy the whole signal.
    out.mid.reserve(static_cast<std::size_t>(std::max<std::int64_t>(stream.expectedBytes(), 0)) / (2 * ch) /
                        64 * 65 +
                    65536);
    if (Status s = decodeMid(
            stream, file, control,
            [&out](std::span<const float> p) { out.mid.insert(out.mid.end(), p.begin(), p.end()); });
        !s)
        return s.failure();
    if (out.mid.empty()) return fail(file.string() + ": holds no audio");
    return out;
}

Result<RobustCoverInfo> robustCoverInfo(const std::filesystem::path& cover) {
    // Only the frames are counted: the fastest synthesis gives as many as any other.
    auto opened = openAudioSource(cover);
    if (!opened) return fail(ErrorKind::Input, opened.error());
    PcmStream& source = **opened;
    RobustCoverInfo info;
    info.rate = static_cast<int>(source.format().sampleRate);
    info.channels = source.format().channels;
    std::vector<uint8_t> chunk(1 << 16);
    std::int64_t bytes = 0;
    for (;;) {
        auto n = source.read(chunk);
        if (!n) return fail(ErrorKind::Input, readFailure(source, cover, n.failure()).message);
        if (*n == 0) break;
        bytes += static_cast<std::int64_t>(*n);
    }
    info.frames = bytes / (2 * info.channels);
    if (info.frames == 0) return fail(ErrorKind::Input, cover.string() + ": holds no audio");
    return info;
}

namespace {

// The robust marker over the cover's pieces: a piece is marked once the next one is read, as the signs at
// its end depend on whether the next slot is whole. The cover's length, hence the capacity, is known only at
// its end: a refusal then leaves nothing behind, as the file is still under its temporary name.
class RobustCoverMarker : public Marker {
public:
    RobustCoverMarker(RobustMarker core, std::size_t frameBytes, std::filesystem::path cover)
        : core_(std::move(core)), frameBytes_(frameBytes), cover_(std::move(cover)) {}

    PieceRule rule() const override {
        PieceRule r;
        r.bytes = pieceBytes();
        r.frameBytes = frameBytes_;
        r.filled = true;
        // After a write failure the cover is still read, so that a failure to read it or a watermark over
        // capacity, found later, is the one reported.
        r.laterWriteErrors = true;
        return r;
    }
    Status mark(std::span<int8_t> piece, MarkSink& sink) override {
        frames_ += piece.size() / frameBytes_;
        // A short piece is the last: it waits for the length with the one before it.
        if (piece.size() < pieceBytes()) {
            tail_.assign(piece.begin(), piece.end());
            return {};
        }
        Status s;
        if (!held_.empty()) {
            core_.mark(held_, piece.size() / frameBytes_);
            s = sink.write(held_);
        }
        held_.assign(piece.begin(), piece.end());
        return s;
    }
    Status finish(MarkSink& sink) override {
        if (frames_ == 0) return fail(ErrorKind::Input, cover_.string() + ": holds no audio");
        if (Status s = core_.setLength(frames_); !s) return fail(ErrorKind::Watermark, s.error());
        for (PcmBytes* p : {&held_, &tail_}) {
            if (p->empty()) continue;
            core_.mark(*p);
            if (Status s = sink.write(*p); !s) return s;
        }
        return {};
    }
    const RobustEmbedReport& report() const { return core_.report(); }

private:
    std::size_t pieceBytes() const { return LameEncoder::kFramesPerCall * frameBytes_; }
    RobustMarker core_;
    std::size_t frameBytes_;
    std::filesystem::path cover_;
    std::size_t frames_ = 0;
    PcmBytes held_, tail_;
};

}  // namespace

Result<RobustEmbedOutcome> robustMarkCover(const std::filesystem::path& cover, const TypedPayload& payload,
                                           RobustStrength strength, const MarkTarget& target,
                                           const TaskControl& control, Mp3Tags* tags,
                                           RobustEmbedReport* seen) {
    std::optional<RobustCoverMarker> marker;
    const auto make = [&](const PcmFormat& format) -> Result<Marker*> {
        auto core =
            RobustMarker::plan(static_cast<int>(format.sampleRate), format.channels, payload, strength);
        if (!core) return fail(ErrorKind::Watermark, core.error());
        return &marker.emplace(std::move(*core), static_cast<std::size_t>(2 * format.channels), cover);
    };
    const MarkedFileCover marked = markedFileCover(cover, target);
    auto run = runMarker(cover, marked.open, make, marked.target, control);
    if (seen && marker) *seen = marker->report();
    if (!run) return run.failure();
    return markedFileOutcome<RobustEmbedOutcome>(*run, marker->report(), target, tags);
}

Result<RobustEmbedOutcome> robustEmbedFile(const std::filesystem::path& cover, const TypedPayload& payload,
                                           RobustStrength strength, const std::filesystem::path& output,
                                           LameEncoder::Bitrate wanted, EncoderThread encoderThread,
                                           const TaskControl& control) {
    MarkTarget target;
    target.output = output.string();
    target.bitrate = wanted;
    target.encoderThread = encoderThread;
    return robustMarkCover(cover, payload, strength, target, control);
}

Result<RobustSearch> robustSearchFile(const std::filesystem::path& marked,
                                      const std::filesystem::path& original, const TaskControl& control,
                                      int audioStream) {
    // Both signals go to temporary files as they are decoded and the search reads them piece by piece:
    // the memory stays flat whatever the length. The marked file is brought to the original's rate.
    auto w = openAudioSource(marked, audioStream);
    if (!w) return fail(ErrorKind::Input, w.error());
    auto o = openAudioSource(original);
    if (!o) return fail(ErrorKind::Input, o.error());
    const auto rate = static_cast<int>((*o)->format().sampleRate);
    auto ws = RobustSampleStore::make(true);
    if (!ws) return ws.failure();
    auto os = RobustSampleStore::make(true);
    if (!os) return os.failure();
    // The two decodes are independent: the original's on a thread of its own, joined before either result
    // is used. The marked file's decode stands for both in the progress.
    constexpr double kDecodeShare = 0.4;
    Status oRead;
    const Status wRead = [&] {
        std::jthread reading([&] {
            TaskControl quiet;
            quiet.cancel = control.cancel;
            oRead = spillSignal(**o, original, rate, *os, quiet);
        });
        TaskControl decoding;
        decoding.cancel = control.cancel;
        decoding.progress = [&control](double f) { control.report(kDecodeShare * f); };
        return spillSignal(**w, marked, rate, *ws, decoding);
    }();
    if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
    if (!wRead)
        return fail(wRead.kind() == ErrorKind::Output ? ErrorKind::Output : ErrorKind::Input, wRead.error());
    if (!oRead)
        return fail(oRead.kind() == ErrorKind::Output ? ErrorKind::Output : ErrorKind::Input, oRead.error());
    w->reset();
    o->reset();
    TaskControl searching;
    searching.cancel = control.cancel;
    searching.progress = [&control](double f) { control.report(kDecodeShare + (1.0 - kDecodeShare) * f); };
    auto search = robustSearch(*ws, *os, rate, true, searching);
    for (const RobustSampleStore* s : {&*ws, &*os})
        if (Status st = s->status(); !st) return st.failure();
    if (!search) {
        if (search.kind() == ErrorKind::Cancelled || search.kind() == ErrorKind::Output)
            return search.failure();
        return fail(ErrorKind::Watermark, search.error());
    }
    control.report(1.0);
    return search;
}

Result<RobustDetection> robustExtractFile(const std::filesystem::path& marked,
                                          const std::filesystem::path& original, const TaskControl& control) {
    auto search = robustSearchFile(marked, original, control);
    if (!search) return search.failure();
    // A search that ran to its end without finding anything counts as a success in
    // robustSearchFile. Here it becomes an error, with the diagnostics in its message.
    if (!search->found)
        return fail(ErrorKind::Watermark, "no watermark found: " + search->diagnostics.line());
    return std::move(*search->found);
}

}  // namespace sonavell
