#pragma once
// FFmpeg adapter (libavformat, libavcodec, libswresample): the audio stream of any container FFmpeg reads,
// decoded to 16-bit signed little-endian interleaved PCM, mono or stereo (more channels are mixed down to
// stereo), at the stream's own rate.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/PcmFormat.h"
#include "base/Result.h"

namespace sonavell {

class FfmpegDecoder {
public:
    // Opens a regular file (never a FIFO or device: FFmpeg reads it through our own descriptor) and its
    // audio stream number `audioStream` (counted among the audio streams from 0, as ffmpeg's "0:a:N"), or
    // the first audio stream when negative. Refused, with one line naming the file: not a container FFmpeg
    // knows, no audio stream (or fewer than asked for), a codec without a decoder, an encrypted stream.
    // `forMp3`: a rate LAME cannot encode (a 96 kHz master) is resampled to one it can: 44.1 kHz for the
    // multiples of 44.1 kHz above it, the lowest rate LAME takes at or above the stream's up to 48 kHz, else
    // 48 kHz.
    static Result<std::unique_ptr<FfmpegDecoder>> open(const std::filesystem::path& file,
                                                       int audioStream = -1, bool forMp3 = false);
    // The same over bytes held in memory (the bytes must outlive the decoder), for the fuzzer.
    static Result<std::unique_ptr<FfmpegDecoder>> openBytes(std::span<const uint8_t> bytes,
                                                            int audioStream = -1);

    // True when FFmpeg's probe names a container or raw stream holding audio in the file's first bytes:
    // no decoding, for a folder scan.
    static bool looksLikeAudio(const std::filesystem::path& file);

    ~FfmpegDecoder();
    FfmpegDecoder(const FfmpegDecoder&) = delete;
    FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

    PcmFormat pcmFormat() const;
    // "FLAC in flac", "AAC in mov,mp4,m4a,3gp,3g2,mj2", ...
    std::string describe() const;
    // The demuxer's name ("mp3", "flac", "ogg", "matroska,webm", ...).
    std::string containerName() const;
    // PCM bytes the stream should give, from its duration; 0 when unknown. For reserving and progress.
    std::int64_t estimatedBytes() const;

    // Decodes up to out.size() bytes of PCM (whole frames); returns the number written, 0 at the end. A
    // packet the decoder rejects is skipped, as FFmpeg's own tools do; a stream that ends before giving any
    // PCM, or a read error of the file, is an error.
    Result<std::size_t> read(std::span<uint8_t> out);

    struct Impl;

private:
    explicit FfmpegDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sonavell
