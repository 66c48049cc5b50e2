#pragma once
// Entry points shared by the libFuzzer programs and the regression test that replays their inputs.
// Each takes arbitrary bytes, must never crash, leak or trip a sanitizer, and aborts when one of its
// own checks on the result fails.
#include <cstdint>
#include <span>
#include <string_view>

namespace sonavell::fuzz {

using Target = void (*)(std::span<const uint8_t> bytes);

// MPEG bytes through MpegDecoder::openBytes and read() to PcmBytes or an error.
void mpegDecoder(std::span<const uint8_t> bytes);
// Bytes as the companion WAVE file of "c.mp3", read by ManipulasiMP3::BacaMP3.
void waveReader(std::span<const uint8_t> bytes);
// Marked and original streams with any bit count through Ekstraksi; or an embedding by KykDiBuku first.
void detector(std::span<const uint8_t> bytes);
// A watermark file of any name and contents through getWMLength.
void wmLength(std::span<const uint8_t> bytes);
// A text watermark file's bytes through the loading rule, then to bits and back.
void textPayload(std::span<const uint8_t> bytes);

// A batch manifest's bytes through parseManifest, and through readManifest as a file.
void manifest(std::span<const uint8_t> bytes);
// A blind key file's bytes through readBlindKey.
void blindKey(std::span<const uint8_t> bytes);
// Any file opened as the SQLite catalogue, then listed, looked up in and removed from.
void catalogueFile(std::span<const uint8_t> bytes);

// Any container and codec through FfmpegDecoder::openBytes and read() to 16-bit PCM or an error.
void ffmpegReader(std::span<const uint8_t> bytes);

// The targets by name: "mpeg", "wave", "detector", "wmlength", "text", "manifest", "blindkey",
// "catalogue", "ffmpeg"; nullptr for any other name.
Target targetNamed(std::string_view name);

}  // namespace sonavell::fuzz
