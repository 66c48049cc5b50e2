#pragma once
// What a program gives the two front doors and gets back from them, whatever the mode: the requests and the
// reports, each mode's figures among them. Only the standard library, base and the modes' own report
// headers (which need nothing else), so a program outside this tree can include it as it is.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/LameBitrate.h"
#include "base/PcmFormat.h"
#include "base/Result.h"
#include "watermark/blind/BlindOutcome.h"
#include "watermark/echo/EchoOutcome.h"
#include "watermark/robust/RobustOutcome.h"
#include "watermark/robust/RobustParams.h"
#include "watermark/shared/Verdict.h"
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
    // Robust mode: LAME encodes on the calling thread instead of one of its own (batch: one thread a job).
    bool encodeOnCallingThread = false;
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

// The cover's tags as the marking kept them for the save; nothing a front end reads.
struct CoverTags;

// The marked audio in memory, for a front end that asks where to save once the embedding has ended.
struct MarkedAudio {
    PcmBytes pcm;
    PcmFormat format;
    // Byte-echo: the save writes the MP3 and its companion WAVE file; else the marked file alone.
    bool companion = true;
    WatermarkReport report;                 // all but the files written
    std::shared_ptr<const CoverTags> tags;  // the cover's, for the saved file
};

// What each mode reads besides the marked file: byte-echo needs the original and the watermark file (its
// size gives the length), robust the original (the watermark file only adds the verdict), blind neither.
struct ExtractNeeds {
    bool original = true;
    bool watermark = true;
};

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

// Each mode's figures of a reading, in the order of WatermarkMode (blind's payload moved into `bytes`).
using ModeFinding = std::variant<EchoExtractFigures, RobustExtractFigures, BlindDetection>;

struct ExtractReport {
    // False: the audio was read but holds no watermark this mode can read (why in `notFound`, kind
    // Watermark). Only a CRC or length check opens the door to true.
    bool found = false;
    Error notFound{ErrorKind::Watermark, ""};
    std::vector<std::uint8_t> bytes;
    WatermarkKind kind = WatermarkKind::text;
    std::optional<Verdict> verdict;  // with a watermark file (always in byte-echo mode)
    ModeFinding figures;

    WatermarkMode mode() const { return static_cast<WatermarkMode>(figures.index()); }
    // The figures of the mode read (std::get: another mode's throws).
    template <class Figures>
    const Figures& as() const {
        return std::get<Figures>(figures);
    }
    bool isText() const { return kind == WatermarkKind::text; }
};

}  // namespace sonavell
