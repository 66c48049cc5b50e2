#pragma once
// RIFF WAVE files through libsndfile, 16-bit PCM only: the bytes go in and come out unchanged. FLAC files
// of 16-bit samples are written the same way.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/PcmFormat.h"
#include "base/Result.h"

namespace sonavell {

class AtomicFile;

// Writes interleaved 16-bit little-endian PCM (whole frames; a trailing partial frame is dropped) as a
// RIFF WAVE file, under a temporary name renamed into place when complete.
Status writeWaveFile(const std::filesystem::path& target, std::span<const int8_t> pcm, int rate,
                     int channels);
// The same into an open temporary file, left for the caller to commit.
Status writeWave(AtomicFile& file, std::span<const int8_t> pcm, int rate, int channels);

// The same in pieces: the header goes in at open, the sizes at close. Gives the bytes writeWave gives for
// the concatenated pieces. With `flac`, a FLAC file of the same samples instead.
class WaveWriter {
public:
    static Result<std::unique_ptr<WaveWriter>> open(AtomicFile& file, int rate, int channels,
                                                    bool flac = false);

    ~WaveWriter();
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    // Whole frames only; the caller carries a partial frame over to the next piece.
    Status write(std::span<const int8_t> frames);
    // Writes the final chunk sizes into the header; the file is left for the caller to commit.
    Status close();

    struct Handle;

private:
    WaveWriter(std::unique_ptr<Handle> handle, std::string target, int channels, bool flac);
    std::unique_ptr<Handle> handle_;
    std::string target_;
    int channels_;
    bool flac_;
};

class WaveReader {
public:
    // True when the bytes begin like a RIFF WAVE file ("RIFF"/"RIFX"/"RF64" ... "WAVE").
    static bool looksLikeWave(std::span<const uint8_t> head);

    // Opens a WAVE file holding 16-bit PCM. Any other sample type (8-bit, 24-bit, float, ...) is refused:
    // the caller compares raw bytes, so a converted sample would be garbage to it.
    static Result<std::unique_ptr<WaveReader>> open(const std::filesystem::path& file);

    ~WaveReader();
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    PcmFormat pcmFormat() const { return format_; }
    // Number of PCM bytes in the file.
    std::int64_t byteCount() const { return bytes_; }

    // Reads up to out.size() bytes of PCM as stored; returns the number read, 0 at the end.
    Result<std::size_t> read(std::span<uint8_t> out);

    struct Handle;

private:
    WaveReader(std::unique_ptr<Handle> handle, std::filesystem::path file, PcmFormat format,
               std::int64_t bytes);
    std::unique_ptr<Handle> handle_;
    std::filesystem::path file_;
    PcmFormat format_;
    std::int64_t bytes_;
};

}  // namespace sonavell
