#pragma once
// Reading audio files as every mode does: through the one gateway, mono or stereo, 16-bit PCM; and the bit
// rate a marked MP3 keeps.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/ManipulasiMP3.h"
#include "base/PcmFormat.h"
#include "base/Result.h"
#include "base/TaskControl.h"
#include "codec/LameEncoder.h"
#include "codec/Mp3Tags.h"
#include "codec/MpegDecoder.h"

namespace sonavell {

// One whole audio file as interleaved 16-bit little-endian PCM.
struct DecodedAudio {
    PcmBytes pcm;
    int rate = 0;
    int channels = 0;
    Mp3Tags tags;  // a cover's ID3 tags (readCoverAudio), carried onto the marked MP3
    std::optional<MpegBitrateClass> bitrate;  // a cover's bit-rate class (readCoverAudio), kept by the save
    std::int64_t frames() const { return static_cast<std::int64_t>(pcm.size()) / (2 * channels); }
};

// Decodes any audio file the gateway reads (ManipulasiMP3::openAnyAudio: MP3, WAVE, and whatever FFmpeg
// reads). Leaves `tags` empty: only a cover's tags are needed.
// `control`: the share decoded, and a cancel (kind Cancelled).
// `forMp3` as for openAudioSource.
Result<DecodedAudio> readAudioFile(const std::filesystem::path& file, const TaskControl& control = {},
                                   bool forMp3 = false);
// Any audio file the watermark modes read as a signal (not compared byte for byte: the fastest synthesis
// will do), through the one gateway (ManipulasiMP3::openAnyAudio; `audioStream` and `forMp3` as there); mono
// or stereo.
Result<std::unique_ptr<PcmStream>> openAudioSource(const std::filesystem::path& file, int audioStream = -1,
                                                   bool forMp3 = false);

// readAudioFile plus the file's ID3 tags, for the cover of a robust save, at a rate MP3 takes.
Result<DecodedAudio> readCoverAudio(const std::filesystem::path& file, const TaskControl& control = {});

// A read failure of `source` named by its file: a decoder's message gets the file's name, a WAVE reader's
// has it already.
Error readFailure(const PcmStream& source, const std::filesystem::path& file, const Error& e);

// Decodes a stream piece by piece as the detectors read it, the mean of its channels at full scale 1;
// `sink` takes each piece. Stops with Cancelled when `control` asks; reports the share of the file decoded.
Status decodeMid(PcmStream& stream, const std::filesystem::path& file, const TaskControl& control,
                 const std::function<void(std::span<const float>)>& sink);

// The encoding that keeps a cover's bit-rate class: its constant rate, or the variable quality that
// averages about its rate; LAME's default when it is unknown (a WAVE cover).
LameEncoder::Bitrate keptBitrate(const std::optional<MpegBitrateClass>& cover);
// "320 kbit/s", "VBR V2", or LAME's default rate for `rate` and `channels` as "128 kbit/s".
std::string describeBitrate(const LameEncoder::Bitrate& b, int rate, int channels);

}  // namespace sonavell
