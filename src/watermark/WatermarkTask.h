#pragma once
// The one entry to embedding a watermark into files, whatever the mode: the front end fills a request from
// its options and turns the report into its own text. Every check of the files (cover, watermark, output,
// capacity, an output over the cover) is made here, in the order each mode has always made them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/ConsoleSink.h"
#include "base/Result.h"
#include "base/TaskControl.h"
#include "watermark/blind/BlindTask.h"
#include "watermark/echo/EchoStream.h"
#include "watermark/robust/RobustParams.h"
#include "watermark/robust/RobustTask.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

// Where the mark lives: the companion WAVE file (byte-echo) or the MP3 itself (robust: read with the
// original; blind: read from the file alone). A new mode adds an entry here, its settings, its outcome to
// ModeOutcome (in the same order) and its row in the table of modes (Modes.cpp).
enum class WatermarkMode { ByteEcho, Robust, Blind };

struct EchoSettings {
    double alpha = 0.0;
    int delayMicros = 0;
};

struct BlindSettings {
    BlindStrength strength = BlindStrength::Normal;
    std::filesystem::path key;  // a file of 32 hexadecimal digits; empty: the built-in key
};

// The watermark's bytes as a window holds them (its preview), instead of the watermark file.
struct GivenPayload {
    std::vector<uint8_t> bytes;
    bool text = false;
};

struct EmbedRequest {
    WatermarkMode mode = WatermarkMode::ByteEcho;
    std::filesystem::path cover;  // the file read
    std::string coverName;        // the cover as the user named it, for messages
    std::filesystem::path watermark;
    std::optional<GivenPayload> given;                 // markAudio: used instead of `watermark`
    std::string output;                                // as given: ".mp3" is appended unless it ends so
    EchoSettings echo;                                 // byte-echo
    RobustStrength strength = RobustStrength::Normal;  // robust
    BlindSettings blind;                               // blind
    // LAME's default: robust and blind mode keep the cover's bit-rate class, byte-echo mode LAME's own
    // settings. Any other value is the user's choice, in every mode.
    LameBitrate bitrate;
};

// Each mode's figures, in the order of WatermarkMode.
using ModeOutcome = std::variant<StreamEmbedOutcome, RobustEmbedOutcome, BlindEmbedOutcome>;

struct WatermarkReport {
    std::string output;               // the MP3 written
    std::filesystem::path companion;  // byte-echo: the companion WAVE file written
    Payload payload;                  // byte-echo: the watermark as embedded
    ModeOutcome outcome;
    WatermarkMode mode() const { return static_cast<WatermarkMode>(outcome.index()); }
    // Every mode: what LAME was asked for and the audio's shape, for describeBitrate.
    LameBitrate written;
    int rate = 0;
    int channels = 0;
    // "lossless WAVE" or "lossless FLAC" for a robust or blind file written so.
    std::string bitrateText() const;
};

// A watermark refused as too large, with the figures a front end shows.
struct EmbedRefusal {
    std::int64_t size = 0;
    std::int64_t capacity = 0;
};

// Checks the files and embeds, through the one marking driver. The byte-echo pipeline puts its console
// lines on `console` (none without one); the others have none. `control` gets the share of the whole task
// done (embedding and saving) and may cancel it: nothing is left behind then. The error's kind: Input (the
// cover, the watermark or the key file), Watermark (empty, too large, does not fit), Output (the output
// cannot be written or would replace the cover), Cancelled. A refusal for size fills `refusal` when given.
Result<WatermarkReport> embedFile(const EmbedRequest& request, ConsoleSink* console,
                                  const TaskControl& control = {}, EmbedRefusal* refusal = nullptr);

// The marked audio in memory, for a front end that asks where to save once the embedding has ended.
struct MarkedAudio {
    PcmBytes pcm;
    PcmFormat format;
    Mp3Tags tags;
    SaveFiles files = SaveFiles::Mp3AndCompanion;
    WatermarkReport report;  // all but the files written
};

// The first half of embedFile for a front end that chooses the output afterwards: the same driver marks the
// cover into memory, the request's payload given or read from its file. Errors as for embedFile, but
// nothing is written and no output is checked.
Result<MarkedAudio> markAudio(const EmbedRequest& request, ConsoleSink* console,
                              const TaskControl& control = {}, EmbedRefusal* refusal = nullptr);

// The file saveMarked writes for the name a user gave: byte-echo mode's MP3 (".mp3" appended unless it
// ends so), or robust and blind mode's MP3, WAVE or FLAC file (markedOutputName).
std::filesystem::path savedFileName(const MarkedAudio& marked, const std::filesystem::path& chosen);

// The second half: writes `marked` at `output` (".mp3" appended unless it ends so), with its companion in
// byte-echo mode, checking first that it would not replace `cover` or be a folder. `marked.pcm` is left as
// it was. A failure or a cancel leaves neither file nor temporary file.
Result<WatermarkReport> saveMarked(const MarkedAudio& marked, const std::filesystem::path& cover,
                                   const std::string& output, ConsoleSink* console,
                                   const TaskControl& control = {});

}  // namespace sonavell
