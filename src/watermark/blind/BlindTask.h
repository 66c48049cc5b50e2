#pragma once
// Blind mode over files, for the command line (and later the windows): embedding writes only the MP3,
// extraction reads any MP3 or WAVE copy of it, with no original.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/Result.h"
#include "base/TaskControl.h"
#include "watermark/blind/BlindMark.h"
#include "watermark/shared/AudioRead.h"
#include "watermark/shared/MarkDriver.h"

namespace sonavell {

// Marks decoded PCM in place at its own rate: the mark is computed at 44.1 kHz and, for another rate,
// resampled back and added, so the cover's samples outside the mark's band are untouched. A guard lowers
// the mark (never the music) where the sum would clip. The same streaming pipeline as blindEmbedFile. Errors:
// Watermark (payload, or the audio is shorter than one block).
Result<BlindEmbedReport> blindMarkPcm(DecodedAudio& audio, std::span<const std::uint8_t> payload,
                                      BlindStrength strength, const BlindKey& key);

// Decodes the cover, marks it and writes `output` as MP3 (streamed through in blocks in flat memory at
// every rate, another rate through streaming resamplers both ways) at the cover's rate with the cover's tags
// and, unless `wanted` says otherwise, the cover's bit-rate class. The error's kind: Input (the cover),
// Watermark (the payload or a too short cover), Output.
Result<BlindEmbedOutcome> blindEmbedFile(const std::filesystem::path& cover,
                                         std::span<const std::uint8_t> payload, BlindStrength strength,
                                         const BlindKey& key, const std::filesystem::path& output,
                                         LameEncoder::Bitrate wanted = {}, const TaskControl& control = {});

// The cover marked into `target` through the one driver (a default bit rate keeps the cover's class);
// `tags` (when given) gets the cover's. Errors as for blindEmbedFile.
Result<BlindEmbedOutcome> blindMarkCover(const std::filesystem::path& cover,
                                         std::span<const std::uint8_t> payload, BlindStrength strength,
                                         const BlindKey& key, const MarkTarget& target,
                                         const TaskControl& control = {}, Mp3Tags* tags = nullptr);

// The detector over decoded PCM at any rate, mono or stereo.
BlindDetection blindDetectPcm(const DecodedAudio& audio, const BlindKey& key,
                              const BlindDetectOptions& options = {});

// Reads any MP3 or WAVE file, piece by piece, into the detector's own copy: the mean of its channels at
// kBlindScanRate, all of it in memory (for tools; the file search reads in windows). `control`: the share
// read, and a cancel (kind Cancelled). The error's kind: Input.
Result<std::vector<float>> readBlindScan(const std::filesystem::path& file, const TaskControl& control = {});

// Reads any audio file the gateway reads piece by piece and searches it in windows as it goes
// (BlindWindowSearch), in flat memory at any length, and stops reading at the first window whose CRC passes;
// finding nothing is a value. `control`: progress (reading the first 30 %) and a cancel between pieces and
// windows (kind Cancelled). `audioStream`: which audio stream of the file (openAudioSource). The error's
// kind: Input.
Result<BlindDetection> blindSearchFile(const std::filesystem::path& marked, const BlindKey& key,
                                       const BlindDetectOptions& options = {},
                                       const TaskControl& control = {}, int audioStream = -1);

// As blindSearchFile, but finding nothing is a Watermark error that gives the pilot score.
Result<BlindDetection> blindExtractFile(const std::filesystem::path& marked, const BlindKey& key,
                                        const BlindDetectOptions& options = {});

}  // namespace sonavell
