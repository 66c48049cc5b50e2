#pragma once
// The one entry to reading a watermark back, whatever the mode: the front end fills a request from its
// options or widgets and turns the report into its own text. Every check of the inputs (choices, the
// watermark file, the output, the companion WAVE file, the key) is made here, once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/ConsoleSink.h"
#include "base/Result.h"
#include "base/TaskControl.h"
#include "watermark/WatermarkTask.h"
#include "watermark/blind/BlindMark.h"
#include "watermark/robust/RobustDetect.h"
#include "watermark/shared/Verdict.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

// What each mode reads besides the marked file: byte-echo needs the original and the watermark file (its
// size gives the length), robust the original (the watermark file only adds the verdict), blind neither.
struct ExtractNeeds {
    bool original = true;
    bool watermark = true;
};
ExtractNeeds extractNeeds(WatermarkMode mode);

struct ExtractRequest {
    WatermarkMode mode = WatermarkMode::ByteEcho;
    std::filesystem::path marked;     // byte-echo: the marked MP3, whose companion is read; else any copy
    std::filesystem::path original;   // byte-echo and robust; not read in blind mode
    std::filesystem::path watermark;  // empty: none (robust and blind then give no verdict)
    std::filesystem::path key;        // blind: the key file; empty: the built-in key
    std::filesystem::path output;     // a file the caller will write the watermark to; empty: none
    int audioStream = -1;             // robust and blind: the marked copy's audio stream, from 0; -1: first
    // The caller can show only a text: an image watermark is refused (kind Usage), before the audio is read
    // when the watermark file tells the kind (byte-echo), after it otherwise.
    bool textOnly = false;
};

struct ExtractReport {
    WatermarkMode mode = WatermarkMode::ByteEcho;
    // False: the audio was read but holds no watermark this mode can read (why in `notFound`, kind
    // Watermark). Only a CRC or length check opens the door to true.
    bool found = false;
    Error notFound{ErrorKind::Watermark, ""};
    std::vector<std::uint8_t> bytes;
    WatermarkKind kind = WatermarkKind::text;
    std::optional<Verdict> verdict;  // with a watermark file (always in byte-echo mode)

    // byte-echo
    std::string ext;        // the watermark file's extension, case kept; "txt" means text
    int mark = 0;           // the estimated echo delay in bytes
    std::int64_t bits = 0;  // PanjangWM
    // robust
    RobustFoundStrength strength = RobustFoundStrength::GentleOrNormal;
    RobustDiagnostics diagnostics;
    // blind (its payload moved into `bytes`)
    BlindDetection blind;

    bool isText() const { return kind == WatermarkKind::text; }
};

// Checks the inputs and reads the watermark. Progress goes to `control` (per cent of the audio in
// byte-echo mode, stage by stage in the others), which may also cancel: the error is then of kind
// Cancelled and nothing was written. Console lines (decoded paths, "Mark = ") go to `console`. The
// error's kind: Input (a choice, a file, the companion WAVE file, the key), ReadAudio, Output (the output
// is a folder or one of the files read, checked before any is read), Usage (textOnly and an image), Watermark
// (the search failed outright), Cancelled.
Result<ExtractReport> extractFile(const ExtractRequest& request, const TaskControl& control,
                                  ConsoleSink* console);

}  // namespace sonavell
