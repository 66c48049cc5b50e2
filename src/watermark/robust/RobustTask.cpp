#include "watermark/robust/RobustTask.h"

#include <array>
#include <future>
#include <fstream>

#include "Util/WatermarkPayload.h"
#include "base/AtomicFile.h"
#include "base/FileHandle.h"
#include "codec/LameEncoder.h"
#include "codec/MpegDecoder.h"
#include "codec/WaveFile.h"

namespace sonavell {

namespace {

template <class Reader>
Result<PcmBytes> readAll(Reader& reader, std::int64_t expected) {
    PcmBytes pcm;
    if (expected > 0) pcm.reserve(static_cast<std::size_t>(expected));
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
        auto n = reader.read(chunk);
        if (!n) return n.failure();
        if (*n == 0) return pcm;
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

}  // namespace

Result<DecodedAudio> readAudioFile(const std::filesystem::path& file) {
    std::array<uint8_t, 12> head{};
    {
        auto opened = openForReading(file);
        if (!opened) return opened.failure();
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char*>(head.data()), head.size());
    }
    DecodedAudio out;
    if (WaveReader::looksLikeWave(head)) {
        auto wave = WaveReader::open(file);
        if (!wave) return wave.failure();
        const PcmFormat f = (*wave)->pcmFormat();
        out.rate = static_cast<int>(f.sampleRate);
        out.channels = f.channels;
        auto pcm = readAll(**wave, (*wave)->byteCount());
        if (!pcm) return pcm.failure();
        out.pcm = std::move(*pcm);
    } else {
        auto mpeg = MpegDecoder::open(file);
        if (!mpeg) return mpeg.failure();
        out.rate = static_cast<int>((*mpeg)->info().rate);
        out.channels = (*mpeg)->info().channels;
        auto pcm = readAll(**mpeg, (*mpeg)->estimatedBytes());
        if (!pcm) return Error{file.string() + ": " + pcm.error()};
        out.pcm = std::move(*pcm);
    }
    if (out.channels < 1 || out.channels > 2)
        return fail(file.string() + ": " + std::to_string(out.channels) +
                    " channels; only mono and stereo are read");
    if (out.frames() == 0) return fail(file.string() + ": holds no audio");
    return out;
}

Result<DecodedAudio> readCoverAudio(const std::filesystem::path& file) {
    auto audio = readAudioFile(file);
    if (!audio) return audio;
    auto tags = readMp3Tags(file);
    if (!tags) return tags.failure();
    audio->tags = std::move(*tags);
    return audio;
}

Result<RobustPayload> robustPayloadFromFile(const std::filesystem::path& file) {
    auto bytes = readWholeFile(file);
    if (!bytes) return fail(ErrorKind::Input, bytes.error());
    if (bytes->empty()) return fail(ErrorKind::Watermark, file.string() + ": the watermark file is empty");
    RobustPayload p;
    if (watermarkKindOf(file) == WatermarkKind::text) {
        const LoadedText text = loadTextWatermark(*bytes);
        p.type = RobustPayloadType::Text;
        p.bytes.assign(text.latin1.begin(), text.latin1.end());
    } else {
        p.type = RobustPayloadType::Gif;
        p.bytes = std::move(*bytes);
    }
    return p;
}

Result<RobustCoverInfo> robustCoverInfo(const std::filesystem::path& cover) {
    auto mpeg = MpegDecoder::open(cover);
    if (!mpeg) return fail(ErrorKind::Input, mpeg.error());
    RobustCoverInfo info;
    info.rate = static_cast<int>((*mpeg)->info().rate);
    info.channels = (*mpeg)->info().channels;
    if (info.channels < 1 || info.channels > 2)
        return fail(ErrorKind::Input,
                    cover.string() + ": " + std::to_string(info.channels) + " channels; only mono and stereo are read");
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

Result<std::int64_t> writeRobustMp3(const DecodedAudio& marked, const std::filesystem::path& output) {
    auto encoder = LameEncoder::create(marked.rate, marked.channels);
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
                                           RobustStrength strength, const std::filesystem::path& output) {
    auto audio = readCoverAudio(cover);
    if (!audio) return fail(ErrorKind::Input, audio.error());
    RobustEmbedOutcome out;
    out.rate = audio->rate;
    out.channels = audio->channels;
    auto report = robustEmbed(audio->pcm, audio->rate, audio->channels, payload, strength);
    if (!report) return fail(ErrorKind::Watermark, report.error());
    out.report = *report;
    auto written = writeRobustMp3(*audio, output);
    if (!written) return written.failure();
    out.mp3Bytes = *written;
    return out;
}

Result<RobustSearch> robustSearchFile(const std::filesystem::path& marked, const std::filesystem::path& original) {
    // The two decodes are independent: the original's on its own thread.
    auto reading = std::async(std::launch::async, [&original] { return readAudioFile(original); });
    auto w = readAudioFile(marked);
    auto o = reading.get();
    if (!w) return fail(ErrorKind::Input, w.error());
    if (!o) return fail(ErrorKind::Input, o.error());
    auto search = robustSearch({w->pcm, w->rate, w->channels}, {o->pcm, o->rate, o->channels});
    if (!search) return fail(ErrorKind::Watermark, search.error());
    return search;
}

Result<RobustDetection> robustExtractFile(const std::filesystem::path& marked,
                                          const std::filesystem::path& original) {
    auto search = robustSearchFile(marked, original);
    if (!search) return search.failure();
    if (!search->found) return fail(ErrorKind::Watermark, "no watermark found: " + search->diagnostics.line());
    return std::move(*search->found);
}

}  // namespace sonavell
