#pragma once
// The one entry to embedding a watermark into files, whatever the mode: the front end fills a request from
// its options and turns the report into its own text. Every check of the files (cover, watermark, output,
// capacity, an output over the cover) is made here, in the order each mode has always made them.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/ConsoleSink.h"
#include "base/Result.h"
#include "watermark/EchoStream.h"
#include "watermark/WatermarkPayload.h"
#include "watermark/robust/RobustParams.h"
#include "watermark/robust/RobustTask.h"

namespace sonavell {

// Where the mark lives: the companion WAVE file (byte-echo) or the MP3 itself (robust: read with the
// original; blind: read from the file alone). A new mode adds an entry, its settings and a branch in
// embedFile.
enum class WatermarkMode { ByteEcho, Robust, Blind };

struct EchoSettings {
    double alpha = 0.0;
    int delayMicros = 0;
};

struct EmbedRequest {
    WatermarkMode mode = WatermarkMode::ByteEcho;
    std::filesystem::path cover;  // the file read
    std::string coverName;        // the cover as the user named it, for messages
    std::filesystem::path watermark;
    std::string output;                                // as given: ".mp3" is appended unless it ends so
    EchoSettings echo;                                 // byte-echo
    RobustStrength strength = RobustStrength::Normal;  // robust
    LameBitrate bitrate;  // robust: LAME's default keeps the cover's bit-rate class
};

struct WatermarkReport {
    WatermarkMode mode = WatermarkMode::ByteEcho;
    std::string output;               // the MP3 written
    std::filesystem::path companion;  // byte-echo: the companion WAVE file written
    Payload payload;                  // byte-echo: the watermark as embedded
    StreamEmbedOutcome echo;          // byte-echo
    RobustEmbedOutcome robust;        // robust
};

// Checks the files and embeds. The byte-echo pipeline puts its console lines on `console` (none without
// one); the robust one has none. The error's kind: Input (the cover or the watermark file), Watermark (empty,
// too large, does not fit), Output (the output cannot be written or would replace the cover).
Result<WatermarkReport> embedFile(const EmbedRequest& request, ConsoleSink* console);

}  // namespace sonavell
