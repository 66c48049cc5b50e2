#pragma once
// The robust mode's pipelines over files, for the command line and both windows: the mark lives in the
// MP3 itself, so embedding writes only the MP3 and extraction reads any MP3 or WAVE copy of it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/ManipulasiMP3.h"
#include "base/PcmFormat.h"
#include "base/Result.h"
#include "base/TaskControl.h"
#include "codec/LameEncoder.h"
#include "codec/Mp3Tags.h"
#include "codec/MpegDecoder.h"
#include "watermark/robust/RobustDetect.h"
#include "watermark/robust/RobustEmbed.h"
#include "watermark/shared/AudioRead.h"
#include "watermark/shared/MarkDriver.h"

namespace sonavell {

// The same file as the detector reads it: the mean of its channels, decoded piece by piece.
// Stops with Cancelled when `control` asks; reports the share of the file decoded.
Result<RobustSignal> readRobustSignal(const std::filesystem::path& file, const TaskControl& control = {});

// Decodes a cover piece by piece, keeping nothing but the count of its sample frames. The error's kind:
// Input.
Result<RobustCoverInfo> robustCoverInfo(const std::filesystem::path& cover);

// Decodes the cover, marks it at `strength` and writes `output` as MP3 through LAME at the cover's own
// rate, with the cover's tags, under a temporary name renamed into place when complete. No companion file.
// The error's kind: Input (the cover), Watermark (the payload does not fit), Output (the MP3 could not be
// written).
// The marked MP3 keeps the cover's bit-rate class unless `wanted` asks for another. `control` gets the share
// of the cover read; a cancel (kind Cancelled) leaves nothing behind.
Result<RobustEmbedOutcome> robustEmbedFile(const std::filesystem::path& cover, const TypedPayload& payload,
                                           RobustStrength strength, const std::filesystem::path& output,
                                           LameEncoder::Bitrate wanted = {},
                                           EncoderThread encoderThread = EncoderThread::Own,
                                           const TaskControl& control = {});

// The cover marked at `strength` into `target` through the one driver, decoded as the target's format
// needs (a rate MP3 takes unless a lossless file is written); a default bit rate keeps the cover's class.
// `tags` (when given) gets the cover's; `seen` the marker's figures even when it refused (the capacity).
// Errors as for robustEmbedFile.
Result<RobustEmbedOutcome> robustMarkCover(const std::filesystem::path& cover, const TypedPayload& payload,
                                           RobustStrength strength, const MarkTarget& target,
                                           const TaskControl& control = {}, Mp3Tags* tags = nullptr,
                                           RobustEmbedReport* seen = nullptr);

// Reads the marked file (any MP3 or WAVE copy) and the original MP3 and runs the detector; finding nothing
// is a value with the diagnostics. Both signals are decoded into temporary files and read piece by piece,
// so the memory does not grow with their length (the disk holds 4 bytes a sample, three times over). The
// error's kind: Input (an audio file could not be read), Output (no temporary file could be written or read
// back), Cancelled (`control` asked to stop). Progress goes from 0 to 1 on the calling thread.
// `audioStream`: which audio stream of the marked copy is read (openAudioSource).
Result<RobustSearch> robustSearchFile(const std::filesystem::path& marked,
                                      const std::filesystem::path& original, const TaskControl& control = {},
                                      int audioStream = -1);

// Reads the marked file (any MP3 or WAVE copy) and the original MP3 and runs the detector. The error's
// kind: Input (an audio file could not be read), Watermark (no watermark found), Cancelled.
Result<RobustDetection> robustExtractFile(const std::filesystem::path& marked,
                                          const std::filesystem::path& original,
                                          const TaskControl& control = {});

}  // namespace sonavell
