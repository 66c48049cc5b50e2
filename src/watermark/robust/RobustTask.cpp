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
#include "watermark/shared/Resampler.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

namespace {

// One file's signal into a store, at `rate` (resampled when the file's own differs).
Status spillSignal(PcmStream& stream, const std::filesystem::path& file, int rate, RobustSampleStore& store,
                   const TaskControl& control) {
    const auto own = static_cast<int>(stream.format().sampleRate);
    const auto append = [&store](std::span<const float> p) { store.append(p); };
    if (own == rate) {
        if (Status s = decodeMid(stream, file, control, append); !s) return s;
    } else {
        auto resampler = Resampler::make(own, rate, 1, ResampleQuality::High);
        if (!resampler) return resampler.failure();
        Status resampled;  // the first failure of the resampler, if any
        if (Status s = decodeMid(stream, file, control,
                                 [&](std::span<const float> p) {
                                     if (resampled) resampled = resampler->process(p, append);
                                 });
            !s)
            return s;
        if (resampled) resampled = resampler->finish(append);
        if (!resampled) return resampled;
    }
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
    auto opened = ManipulasiMP3::openAnyAudio(cover);
    if (!opened) return fail(ErrorKind::Input, opened.error());
    PcmStream& source = **opened;
    RobustCoverInfo info;
    info.rate = static_cast<int>(source.format().sampleRate);
    info.channels = source.format().channels;
    if (info.channels < 1 || info.channels > 2)
        return fail(ErrorKind::Input, cover.string() + ": " + std::to_string(info.channels) +
                                          " channels; only mono and stereo are read");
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

Result<RobustEmbedOutcome> robustEmbedFile(const std::filesystem::path& cover, const TypedPayload& payload,
                                           RobustStrength strength, const std::filesystem::path& output,
                                           LameEncoder::Bitrate wanted, EncoderThread encoderThread,
                                           const TaskControl& control) {
    auto opened = openAudioSource(cover, -1, saveFormatOf(output) == SaveFormat::Mp3);
    if (!opened) return fail(ErrorKind::Input, opened.error());
    PcmStream& source = **opened;
    auto tags = readMp3Tags(cover);
    if (!tags) return fail(ErrorKind::Input, tags.error());
    const PcmFormat format = source.format();
    const int rate = static_cast<int>(format.sampleRate);
    auto marker = RobustMarker::plan(rate, format.channels, payload, strength);
    if (!marker) return fail(ErrorKind::Watermark, marker.error());
    RobustEmbedOutcome out;
    out.rate = rate;
    out.channels = format.channels;
    const auto frameBytes = static_cast<std::size_t>(2 * format.channels);
    const std::size_t pieceBytes = LameEncoder::kFramesPerCall * frameBytes;

    // Decoding and marking run here while the gateway's save encodes on a thread of its own; memory stays
    // flat. A piece is marked once the next one is decoded: the signs at its end depend on whether the next
    // slot is whole. The cover's length, hence the capacity, is known only at its end: a refusal then leaves
    // nothing behind, as the file is still under its temporary name. After a write failure the cover is still
    // read, so that a failure to read it or a watermark over capacity, found later, is the one reported.
    ManipulasiMP3 gateway;
    std::optional<Error> writeError;
    const LameEncoder::Bitrate bitrate =
        wanted.lameDefault() ? keptBitrate(mpegBitrateClassOf(cover)) : wanted;
    auto save =
        gateway.beginSave(format, output.string(), *tags, {}, SaveFiles::Mp3Only, bitrate, encoderThread);
    if (!save)
        writeError = save.failure();
    else
        out.written = (*save)->bitrate();
    const auto write = [&](const PcmBytes& piece) {
        if (writeError) return;
        if (Status s = (*save)->write(piece); !s) writeError = s.failure();
    };
    std::int64_t frames = 0;
    std::optional<PcmBytes> held;
    const auto expectedFrames =
        static_cast<double>(source.expectedBytes() / static_cast<std::int64_t>(frameBytes));
    for (;;) {
        if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
        if (expectedFrames > 0) control.report(std::min(1.0, static_cast<double>(frames) / expectedFrames));
        PcmBytes piece(pieceBytes);
        std::size_t filled = 0;
        bool eof = false;
        while (filled < pieceBytes) {
            auto n = source.read(
                std::span<uint8_t>(reinterpret_cast<uint8_t*>(piece.data()) + filled, pieceBytes - filled));
            if (!n) return Error(ErrorKind::Input, readFailure(source, cover, n.failure()).message);
            if (*n == 0) {
                eof = true;
                break;
            }
            filled += *n;
        }
        piece.resize(filled - filled % frameBytes);
        frames += static_cast<std::int64_t>(piece.size() / frameBytes);
        if (eof) {
            if (frames == 0) return fail(ErrorKind::Input, cover.string() + ": holds no audio");
            if (Status s = marker->setLength(static_cast<std::size_t>(frames)); !s)
                return fail(ErrorKind::Watermark, s.error());
            for (PcmBytes* p : {held ? &*held : nullptr, &piece}) {
                if (!p || p->empty()) continue;
                marker->mark(*p);
                write(*p);
            }
            break;
        }
        if (held) {
            marker->mark(*held, piece.size() / frameBytes);
            write(*held);
        }
        held = std::move(piece);
    }
    if (writeError) return *writeError;
    if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
    auto written = (*save)->commit();
    if (!written) return written.failure();
    out.report = marker->report();
    out.mp3Bytes = *written;
    control.report(1.0);
    return out;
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
    if (!search->found)
        return fail(ErrorKind::Watermark, "no watermark found: " + search->diagnostics.line());
    return std::move(*search->found);
}

}  // namespace sonavell
