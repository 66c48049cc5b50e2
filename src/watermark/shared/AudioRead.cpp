/*
 * Turns audio files into 16-bit PCM held whole, or into a run of mid-channel floats, and chooses
 * the bit rate for an MP3 made from a cover. Opening goes through openAudioSource, which admits
 * one or two channels; readAudioFile drains such a stream into memory, and readCoverAudio adds the
 * tags and the bit-rate class. decodeMid instead works on a stream its caller has opened and holds
 * one piece at a time. keptBitrate makes an encoder setting of the class, and describeBitrate
 * makes text of a setting.
 */
#include "watermark/shared/AudioRead.h"

#include <algorithm>
#include <vector>

#include "base/BigBuffer.h"
#include "watermark/shared/Samples.h"

namespace sonavell {

Error readFailure(const PcmStream& source, const std::filesystem::path& file, const Error& e) {
    return source.decodes() ? Error{file.string() + ": " + e.message} : e;
}

Result<std::unique_ptr<PcmStream>> openAudioSource(const std::filesystem::path& file, int audioStream,
                                                   bool forMp3) {
    auto source = ManipulasiMP3::openAnyAudio(file, audioStream, forMp3);
    if (!source) return source.failure();
    const int channels = (*source)->format().channels;
    // Refusing zero channels here also keeps DecodedAudio::frames() defined, which divides by the
    // channel count.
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
    // A cancel goes out untouched: readFailure may build a new error from the message alone, and
    // the kind Cancelled has to survive.
    if (!pcm && pcm.kind() == ErrorKind::Cancelled) return pcm.failure();
    if (!pcm) return readFailure(**source, file, pcm.failure());
    out.pcm = std::move(*pcm);
    if (out.frames() == 0) return fail(file.string() + ": holds no audio");
    return out;
}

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
        // New bytes land behind the held ones. In stereo a frame is 4 bytes, so a first read of 10
        // bytes gives 2 frames and holds 2 bytes, and the next read starts at offset 2.
        auto n = stream.read(std::span<uint8_t>(piece).subspan(held));
        if (!n) return readFailure(stream, file, n.failure());
        // Held bytes of an incomplete last frame are dropped here.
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
    // The -1 means no variable quality; 0 could not say that, since describeBitrate takes 0 and up
    // as VBR.
    return {cover->kbps, -1};
}

std::string describeBitrate(const LameEncoder::Bitrate& b, int rate, int channels) {
    if (b.cbrKbps > 0) return std::to_string(b.cbrKbps) + " kbit/s";
    if (b.vbrQuality >= 0) return "VBR V" + std::to_string(b.vbrQuality);
    // The default depends on rate and channels, so an encoder is made just to ask it.
    auto lame = LameEncoder::create(rate, channels);
    return lame ? std::to_string((*lame)->bitrateKbps()) + " kbit/s" : std::string("LAME's default");
}

}  // namespace sonavell
