#include "watermark/robust/RobustTask.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "Util/ManipulasiMP3.h"
#include "base/FileHandle.h"
#include "codec/LameEncoder.h"
#include "codec/MpegDecoder.h"
#include "watermark/Resampler.h"
#include "watermark/WatermarkPayload.h"
#include "watermark/robust/RobustSamples.h"
#include "watermark/robust/RobustTimeMap.h"

namespace sonavell {

namespace {

// A decode error names the file; a WAVE reader's errors already do.
Error readFailure(const PcmStream& source, const std::filesystem::path& file, const Error& e) {
    return source.decodes() ? Error{file.string() + ": " + e.message} : e;
}

}  // namespace

Result<std::unique_ptr<PcmStream>> openAudioSource(const std::filesystem::path& file, int audioStream,
                                                   bool forMp3) {
    auto source = ManipulasiMP3::openAnyAudio(file, audioStream, forMp3);
    if (!source) return source.failure();
    const int channels = (*source)->format().channels;
    if (channels < 1 || channels > 2)
        return fail(file.string() + ": " + std::to_string(channels) +
                    " channels; only mono and stereo are read");
    return source;
}

Result<DecodedAudio> readAudioFile(const std::filesystem::path& file, const TaskControl& control,
                                   bool forMp3) {
    auto source = openAudioSource(file, -1, forMp3);
    if (!source) return source.failure();
    DecodedAudio out;
    out.rate = static_cast<int>((*source)->format().sampleRate);
    out.channels = (*source)->format().channels;
    auto pcm = ManipulasiMP3::readAll(**source, control);
    if (!pcm && pcm.kind() == ErrorKind::Cancelled) return pcm.failure();
    if (!pcm) return readFailure(**source, file, pcm.failure());
    out.pcm = std::move(*pcm);
    if (out.frames() == 0) return fail(file.string() + ": holds no audio");
    return out;
}

namespace {

// Decodes a stream piece by piece as the detector reads it, the mean of its channels; `sink` takes each
// piece. Stops with Cancelled when `control` asks; reports the share of the file decoded.
Status decodeMid(PcmStream& stream, const std::filesystem::path& file, const TaskControl& control,
                 const std::function<void(std::span<const float>)>& sink) {
    const int channels = stream.format().channels;
    const auto ch = static_cast<std::size_t>(channels);
    std::vector<uint8_t> piece(1 << 16);
    BigVector<float> mid;
    std::size_t held = 0;  // bytes of a frame split between two reads
    const auto expected = static_cast<double>(std::max<std::int64_t>(stream.expectedBytes(), 1));
    double bytesRead = 0.0;
    for (;;) {
        if (control.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
        auto n = stream.read(std::span<uint8_t>(piece).subspan(held));
        if (!n) return readFailure(stream, file, n.failure());
        if (*n == 0) break;
        const std::size_t bytes = held + *n, frames = bytes / (2 * ch);
        mid.clear();
        appendMid(std::span<const int8_t>(reinterpret_cast<const int8_t*>(piece.data()), frames * 2 * ch),
                  channels, mid);
        if (!mid.empty()) sink(std::span<const float>(mid.data(), mid.size()));
        held = bytes - frames * 2 * ch;
        std::copy(piece.begin() + static_cast<long>(frames * 2 * ch),
                  piece.begin() + static_cast<long>(bytes), piece.begin());
        bytesRead += static_cast<double>(*n);
        control.report(std::min(1.0, bytesRead / expected));
    }
    return {};
}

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

Result<DecodedAudio> readCoverAudio(const std::filesystem::path& file, const TaskControl& control) {
    auto audio = readAudioFile(file, control, true);
    if (!audio) return audio;
    auto tags = readMp3Tags(file);
    if (!tags) return tags.failure();
    audio->tags = std::move(*tags);
    audio->bitrate = mpegBitrateClassOf(file);
    return audio;
}

LameEncoder::Bitrate keptBitrate(const std::optional<MpegBitrateClass>& cover) {
    if (!cover || cover->kbps <= 0) return {};
    if (cover->variable) return {0, LameEncoder::vbrQualityFor(cover->kbps)};
    return {cover->kbps, -1};
}

std::string describeBitrate(const LameEncoder::Bitrate& b, int rate, int channels) {
    if (b.cbrKbps > 0) return std::to_string(b.cbrKbps) + " kbit/s";
    if (b.vbrQuality >= 0) return "VBR V" + std::to_string(b.vbrQuality);
    auto lame = LameEncoder::create(rate, channels);
    return lame ? std::to_string((*lame)->bitrateKbps()) + " kbit/s" : std::string("LAME's default");
}

Result<RobustPayload> robustPayloadFromFile(const std::filesystem::path& file) {
    auto bytes = readWholeFile(file);
    if (!bytes) return fail(ErrorKind::Input, bytes.error());
    if (bytes->empty()) return fail(ErrorKind::Watermark, file.string() + ": the watermark file is empty");
    RobustPayload p;
    if (watermarkKindOf(file) == WatermarkKind::text) {
        const LoadedText text = loadTextWatermark(*bytes);
        p.type = RobustPayloadType::Text;
        p.bytes.assign(text.bytes.begin(), text.bytes.end());
    } else {
        p.type = RobustPayloadType::Gif;
        p.bytes = std::move(*bytes);
    }
    return p;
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

Result<RobustEmbedOutcome> robustEmbedFile(const std::filesystem::path& cover, const RobustPayload& payload,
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
