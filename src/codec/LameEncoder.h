#pragma once
// libmp3lame adapter: 16-bit PCM, 1 or 2 channels, to an MPEG audio Layer III stream with LAME's defaults
// (quality 5, constant bitrate, bitrate and channel mode chosen by LAME) -- the output of `lame -q 5`.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/LameBitrate.h"
#include "base/Result.h"

namespace sonavell {

class AtomicFile;

class LameEncoder {
public:
    // The sample rates LAME encodes without resampling.
    static constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    static bool supportsRate(long rate);

    using Bitrate = LameBitrate;
    // The variable quality whose files average about `kbps` (LAME's -V presets, stereo 44.1 kHz).
    static int vbrQualityFor(int kbps);

    // Sets LAME up. Refuses a rate outside kRates or a channel count other than 1 or 2; LAME's own set-up
    // failures carry "parameters not supported by LAME (returned n)" or "out of memory".
    static Result<std::unique_ptr<LameEncoder>> create(int rate, int channels, bool bigEndian = false,
                                                       Bitrate bitrate = {});

    // What LAME writes after set-up: the constant rate in kbit/s, or the variable quality.
    int bitrateKbps() const;
    int vbrQuality() const;  // -1 for a constant rate

    ~LameEncoder();
    LameEncoder(const LameEncoder&) = delete;
    LameEncoder& operator=(const LameEncoder&) = delete;

    int channels() const { return channels_; }
    int frameSize() const { return 2 * channels_; }

    // Encodes interleaved 16-bit PCM (whole frames; a trailing partial frame is ignored) and appends the
    // MP3 bytes LAME produced so far to `out`.
    Status encode(std::span<const int8_t> pcm, std::vector<uint8_t>& out);
    // Encodes what LAME still buffers; call once after the last encode().
    Status flush(std::vector<uint8_t>& out);
    // After flush(): the Xing/LAME info frame that replaces the first frame of the stream (empty when
    // LAME wrote none).
    std::vector<uint8_t> infoFrame() const;

    // Encodes all of `pcm` into a new MP3 file at `target`, written under a temporary name and renamed
    // into place when complete. Returns the file's size.
    Result<std::int64_t> writeFile(const std::filesystem::path& target, std::span<const int8_t> pcm);
    // The same into an open temporary file, left for the caller to commit (so that two files can be
    // written before either replaces what is there).
    Result<std::int64_t> writeTo(AtomicFile& file, std::span<const int8_t> pcm);

    // writeTo in pieces: appendTo encodes one piece of PCM (whole frames) and appends what LAME gave;
    // finishTo, once after the last piece, appends the flushed rest and puts the info frame at the start.
    // Both return the number of bytes they appended. The pieces' sizes do not change the bytes written only
    // while they match writeTo's slices (kFramesPerCall frames, the last one shorter).
    Result<std::int64_t> appendTo(AtomicFile& file, std::span<const int8_t> pcm);
    Result<std::int64_t> finishTo(AtomicFile& file, std::int64_t writtenSoFar);
    static constexpr std::size_t kFramesPerCall = 8192;

    struct Handle;

private:
    LameEncoder(std::unique_ptr<Handle> handle, int channels, bool bigEndian);
    std::unique_ptr<Handle> handle_;
    int channels_;
    bool bigEndian_;
    std::vector<int16_t> samples_;
    std::vector<uint8_t> out_;
};

}  // namespace sonavell
