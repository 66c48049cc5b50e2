#include "watermark/robust/RobustTask.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/AtomicFile.h"
#include "base/FileHandle.h"
#include "codec/LameEncoder.h"
#include "codec/MpegDecoder.h"
#include "codec/WaveFile.h"
#include "watermark/WatermarkPayload.h"

namespace sonavell {

namespace {

// Either kind of audio file the robust mode reads, opened for reading in pieces.
struct AudioSource {
    std::unique_ptr<WaveReader> wave;
    std::unique_ptr<MpegDecoder> mpeg;
    int rate = 0;
    int channels = 0;
    std::int64_t expectedBytes = 0;
    Result<std::size_t> read(std::span<uint8_t> out) { return wave ? wave->read(out) : mpeg->read(out); }
};

Result<AudioSource> openAudioSource(const std::filesystem::path& file) {
    std::array<uint8_t, 12> head{};
    {
        auto opened = openForReading(file);
        if (!opened) return opened.failure();
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char*>(head.data()), head.size());
    }
    AudioSource out;
    if (WaveReader::looksLikeWave(head)) {
        auto wave = WaveReader::open(file);
        if (!wave) return wave.failure();
        const PcmFormat f = (*wave)->pcmFormat();
        out.rate = static_cast<int>(f.sampleRate);
        out.channels = f.channels;
        out.expectedBytes = (*wave)->byteCount();
        out.wave = std::move(*wave);
    } else {
        // The mark is read as a signal, not compared byte for byte: the fastest synthesis will do.
        auto mpeg = MpegDecoder::open(file, MpegSynthesis::Fastest);
        if (!mpeg) return mpeg.failure();
        out.rate = static_cast<int>((*mpeg)->info().rate);
        out.channels = (*mpeg)->info().channels;
        out.expectedBytes = (*mpeg)->estimatedBytes();
        out.mpeg = std::move(*mpeg);
    }
    if (out.channels < 1 || out.channels > 2)
        return fail(file.string() + ": " + std::to_string(out.channels) +
                    " channels; only mono and stereo are read");
    return out;
}

// Reads straight into the buffer, grown ahead of need: no copy per piece.
Result<PcmBytes> readAll(AudioSource& source) {
    PcmBytes pcm(static_cast<std::size_t>(std::max<std::int64_t>(source.expectedBytes, 0)) + (1 << 16));
    std::size_t filled = 0;
    for (;;) {
        if (pcm.size() - filled < (1 << 16)) pcm.resize(pcm.size() + pcm.size() / 2 + (1 << 16));
        auto n = source.read(
            std::span<uint8_t>(reinterpret_cast<uint8_t*>(pcm.data()) + filled, pcm.size() - filled));
        if (!n) return n.failure();
        if (*n == 0) break;
        filled += *n;
    }
    pcm.resize(filled);
    return pcm;
}

// A decode error names the file; a WAVE reader's errors already do.
Error readFailure(const AudioSource& source, const std::filesystem::path& file, const Error& e) {
    return source.mpeg ? Error{file.string() + ": " + e.message} : e;
}

}  // namespace

Result<DecodedAudio> readAudioFile(const std::filesystem::path& file) {
    auto source = openAudioSource(file);
    if (!source) return source.failure();
    DecodedAudio out;
    out.rate = source->rate;
    out.channels = source->channels;
    auto pcm = readAll(*source);
    if (!pcm) return readFailure(*source, file, pcm.failure());
    out.pcm = std::move(*pcm);
    if (out.frames() == 0) return fail(file.string() + ": holds no audio");
    return out;
}

Result<RobustSignal> readRobustSignal(const std::filesystem::path& file) {
    auto source = openAudioSource(file);
    if (!source) return source.failure();
    RobustSignal out;
    out.rate = source->rate;
    const auto ch = static_cast<std::size_t>(source->channels);
    // A little over the estimate: a regrowth would copy the whole signal.
    out.mid.reserve(static_cast<std::size_t>(std::max<std::int64_t>(source->expectedBytes, 0)) / (2 * ch) /
                        64 * 65 +
                    65536);
    std::vector<uint8_t> piece(1 << 16);
    std::size_t held = 0;  // bytes of a frame split between two reads
    for (;;) {
        auto n = source->read(std::span<uint8_t>(piece).subspan(held));
        if (!n) return readFailure(*source, file, n.failure());
        if (*n == 0) break;
        const std::size_t bytes = held + *n, frames = bytes / (2 * ch);
        appendMid(std::span<const int8_t>(reinterpret_cast<const int8_t*>(piece.data()), frames * 2 * ch),
                  source->channels, out.mid);
        held = bytes - frames * 2 * ch;
        std::copy(piece.begin() + static_cast<long>(frames * 2 * ch),
                  piece.begin() + static_cast<long>(bytes), piece.begin());
    }
    if (out.mid.empty()) return fail(file.string() + ": holds no audio");
    return out;
}

Result<DecodedAudio> readCoverAudio(const std::filesystem::path& file) {
    auto audio = readAudioFile(file);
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
    auto mpeg = MpegDecoder::open(cover, MpegSynthesis::Fastest);
    if (!mpeg) return fail(ErrorKind::Input, mpeg.error());
    RobustCoverInfo info;
    info.rate = static_cast<int>((*mpeg)->info().rate);
    info.channels = (*mpeg)->info().channels;
    if (info.channels < 1 || info.channels > 2)
        return fail(ErrorKind::Input, cover.string() + ": " + std::to_string(info.channels) +
                                          " channels; only mono and stereo are read");
    std::vector<uint8_t> chunk(1 << 16);
    std::int64_t bytes = 0;
    for (;;) {
        auto n = (*mpeg)->read(chunk);
        if (!n) return fail(ErrorKind::Input, cover.string() + ": " + n.error());
        if (*n == 0) break;
        bytes += static_cast<std::int64_t>(*n);
    }
    info.frames = bytes / (2 * info.channels);
    if (info.frames == 0) return fail(ErrorKind::Input, cover.string() + ": holds no audio");
    return info;
}

Result<std::int64_t> writeRobustMp3(const DecodedAudio& marked, const std::filesystem::path& output,
                                    LameEncoder::Bitrate wanted) {
    auto encoder = LameEncoder::create(marked.rate, marked.channels, false,
                                       wanted.lameDefault() ? keptBitrate(marked.bitrate) : wanted);
    if (!encoder) return fail(ErrorKind::Output, output.string() + ": " + encoder.error());
    auto file = AtomicFile::create(output);
    if (!file) return fail(ErrorKind::Output, file.error());
    auto encoded = (*encoder)->writeTo(**file, marked.pcm);
    if (!encoded) return fail(ErrorKind::Output, encoded.error());
    auto written = tagFinishedMp3((*file)->tempPath(), marked.tags, *encoded);
    if (!written) return fail(ErrorKind::Output, written.error());
    if (Status s = (*file)->commit(); !s) return fail(ErrorKind::Output, s.error());
    return *written;
}

Result<RobustEmbedOutcome> robustEmbedFile(const std::filesystem::path& cover, const RobustPayload& payload,
                                           RobustStrength strength, const std::filesystem::path& output,
                                           LameEncoder::Bitrate wanted) {
    auto source = openAudioSource(cover);
    if (!source) return fail(ErrorKind::Input, source.error());
    auto tags = readMp3Tags(cover);
    if (!tags) return fail(ErrorKind::Input, tags.error());
    auto marker = RobustMarker::plan(source->rate, source->channels, payload, strength);
    if (!marker) return fail(ErrorKind::Watermark, marker.error());
    RobustEmbedOutcome out;
    out.rate = source->rate;
    out.channels = source->channels;
    const auto frameBytes = static_cast<std::size_t>(2 * source->channels);
    const std::size_t pieceBytes = LameEncoder::kFramesPerCall * frameBytes;

    // Decoding and marking run on a thread of their own while LAME encodes here, in the slices of the
    // whole-file encoder; memory stays flat. A piece is marked once the next one is decoded: the signs at
    // its end depend on whether the next slot is whole. The cover's length, hence the capacity, is known
    // only at its end: a refusal then leaves nothing behind, as the file is still under its temporary name.
    std::mutex m;
    std::condition_variable cv;
    std::deque<PcmBytes> queue;
    bool ended = false;
    std::optional<Error> readError;
    std::int64_t frames = 0;
    std::jthread producing([&] {
        const auto push = [&](PcmBytes&& piece) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return queue.size() < 4; });
            queue.push_back(std::move(piece));
            cv.notify_all();
        };
        const auto finish = [&](std::optional<Error> e) {
            std::lock_guard lock(m);
            readError = std::move(e);
            ended = true;
            cv.notify_all();
        };
        std::optional<PcmBytes> held;
        for (;;) {
            PcmBytes piece(pieceBytes);
            std::size_t filled = 0;
            bool eof = false;
            while (filled < pieceBytes) {
                auto n = source->read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(piece.data()) + filled,
                                                         pieceBytes - filled));
                if (!n)
                    return finish(Error(ErrorKind::Input, readFailure(*source, cover, n.failure()).message));
                if (*n == 0) {
                    eof = true;
                    break;
                }
                filled += *n;
            }
            piece.resize(filled - filled % frameBytes);
            frames += static_cast<std::int64_t>(piece.size() / frameBytes);
            if (eof) {
                if (frames == 0) return finish(Error(ErrorKind::Input, cover.string() + ": holds no audio"));
                if (Status s = marker->setLength(static_cast<std::size_t>(frames)); !s)
                    return finish(Error(ErrorKind::Watermark, s.error()));
                for (PcmBytes* p : {held ? &*held : nullptr, &piece}) {
                    if (!p || p->empty()) continue;
                    marker->mark(*p);
                    push(std::move(*p));
                }
                return finish(std::nullopt);
            }
            if (held) {
                marker->mark(*held, piece.size() / frameBytes);
                push(std::move(*held));
            }
            held = std::move(piece);
        }
    });

    // LAME's side. After a write failure the pieces are still taken, so that a failure to read the cover or
    // a watermark over capacity, found later, is the one reported.
    std::optional<Error> writeError;
    std::unique_ptr<LameEncoder> encoder;
    std::unique_ptr<AtomicFile> file;
    const LameEncoder::Bitrate bitrate =
        wanted.lameDefault() ? keptBitrate(mpegBitrateClassOf(cover)) : wanted;
    if (auto e = LameEncoder::create(source->rate, source->channels, false, bitrate); !e) {
        writeError = Error(ErrorKind::Output, output.string() + ": " + e.error());
    } else if (auto f = AtomicFile::create(output); !f) {
        writeError = Error(ErrorKind::Output, f.error());
    } else {
        encoder = std::move(*e);
        out.written = {encoder->vbrQuality() < 0 ? encoder->bitrateKbps() : 0, encoder->vbrQuality()};
        file = std::move(*f);
    }
    std::int64_t encoded = 0;
    for (;;) {
        PcmBytes piece;
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return !queue.empty() || ended; });
            if (queue.empty()) break;
            piece = std::move(queue.front());
            queue.pop_front();
            cv.notify_all();
        }
        if (writeError) continue;
        auto n = encoder->appendTo(*file, piece);
        if (!n) {
            writeError = Error(ErrorKind::Output, n.error());
            continue;
        }
        encoded += *n;
    }
    producing.join();
    if (readError) return *readError;
    if (writeError) return *writeError;
    auto n = encoder->finishTo(*file, encoded);
    if (!n) return fail(ErrorKind::Output, n.error());
    encoded += *n;
    auto written = tagFinishedMp3(file->tempPath(), *tags, encoded);
    if (!written) return fail(ErrorKind::Output, written.error());
    if (Status s = file->commit(); !s) return fail(ErrorKind::Output, s.error());
    out.report = marker->report();
    out.mp3Bytes = *written;
    return out;
}

Result<RobustSearch> robustSearchFile(const std::filesystem::path& marked,
                                      const std::filesystem::path& original) {
    // The two decodes are independent: the original's on its own thread.
    auto reading = std::async(std::launch::async, [&original] { return readRobustSignal(original); });
    auto w = readRobustSignal(marked);
    auto o = reading.get();
    if (!w) return fail(ErrorKind::Input, w.error());
    if (!o) return fail(ErrorKind::Input, o.error());
    auto search = robustSearch(std::move(*w), std::move(*o));
    if (!search) return fail(ErrorKind::Watermark, search.error());
    return search;
}

Result<RobustDetection> robustExtractFile(const std::filesystem::path& marked,
                                          const std::filesystem::path& original) {
    auto search = robustSearchFile(marked, original);
    if (!search) return search.failure();
    if (!search->found)
        return fail(ErrorKind::Watermark, "no watermark found: " + search->diagnostics.line());
    return std::move(*search->found);
}

}  // namespace sonavell
