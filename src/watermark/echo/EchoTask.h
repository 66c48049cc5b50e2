#pragma once
// The embedding and extraction pipelines without any window: the command line and both windows call these.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/ConsoleSink.h"
#include "base/PcmFormat.h"
#include "base/Result.h"
#include "base/TaskControl.h"
#include "codec/Mp3Tags.h"
#include "watermark/echo/EchoEmbedding.h"
#include "watermark/shared/Verdict.h"

namespace sonavell {

class ManipulasiMP3;

// Signal and noise power of marked PCM against the original, 16-bit little-endian samples summed in file
// order; pieces of any size, a sample split between two pieces waits for its second byte.
class SnrSum {
public:
    void add(std::span<const int8_t> original, std::span<const int8_t> marked);
    // In dB; +infinity when nothing differs.
    double db() const;

private:
    void addSample(int8_t lo, int8_t hi, int8_t markedLo, int8_t markedHi);
    double signal_ = 0.0;
    double noise_ = 0.0;
    bool carry_ = false;
    int8_t carryOriginal_ = 0;
    int8_t carryMarked_ = 0;
};

// Signal-to-noise ratio of `marked` against `original` in dB (SnrSum over the shorter of the two);
// +infinity when they are equal; a trailing odd byte is ignored.
double snrDb(std::span<const int8_t> original, std::span<const int8_t> marked);

struct EmbedOutcome {
    PcmBytes pcm;          // the marked PCM, ready for ManipulasiMP3::Save
    PcmFormat format;      // decoded format of the cover
    Mp3Tags tags;          // the cover's ID3 tags, for the saved MP3 file
    DelayBytes delay;      // d and nilaiDelay for the cover's sample rate
    std::size_t bits = 0;  // panjangbit
    EmbedReport report;
    double snrDb = 0.0;  // marked PCM against the decoded cover
};

// Decodes the cover (its path on the manipulator's console, as BacaMP32 puts it), turns `payload` into
// bits, computes d from the decoded rate and embeds as the pieces are decoded (echoMarkCover into memory).
// Saving is left to the caller (ManipulasiMP3::Save with outcome.pcm, outcome.format and outcome.tags).
// Holds one copy of the PCM. The error's kind says which step failed: ReadAudio or Input (the cover),
// Watermark (the payload does not fit), Cancelled (`control`, which also gets the share marked).
Result<EmbedOutcome> embedWatermark(ManipulasiMP3& mp3, const std::filesystem::path& cover,
                                    std::span<const uint8_t> payload, double alpha, int sliderMicros,
                                    const TaskControl& control = {});

struct ExtractOutcome {
    std::vector<uint8_t> bytes;  // the recovered payload
    std::string ext;             // the watermark file's extension, case kept; "txt" means text
    int mark = 0;                // the estimated echo delay in bytes
    std::int64_t bits = 0;       // PanjangWM
    Verdict verdict;             // the recovered bits against the original watermark file's bits
    bool isText() const { return ext == "txt"; }
};

struct ExtractOptions {
    std::size_t pieceBytes = 64 * 1024;  // PCM bytes of each stream read and compared at a time
};

// Where the byte-echo watermark lives, for the messages about a missing or rebuilt companion (the
// extraction facade checks that the companion exists).
std::string companionHolds();

// BacaMP3(marked) (its companion WAVE), BacaMP32(original), getWMLength(watermark), Ekstraksi at the
// original's sample rate, BitToByte, and the verdict against the watermark file. "Mark = " goes to
// `console` when given, after the audio. `control`: the share of the companion read, and a cancel (kind
// Cancelled). A result that differs from the watermark file is still a result: the caller shows its verdict.
// The error's kind: ReadAudio (an audio file could not be read), Input (a mismatched companion, an
// unreadable watermark file), Watermark (no watermark found).
// Neither stream is held whole: the original is decoded on a thread of its own, a few pieces ahead, while
// the companion is read in step with it and both go through the detector piece by piece. The results and
// messages are those of the whole streams.
Result<ExtractOutcome> extractWatermark(ManipulasiMP3& mp3, const std::filesystem::path& marked,
                                        const std::filesystem::path& original,
                                        const std::filesystem::path& watermark, ConsoleSink* console,
                                        const ExtractOptions& options = {}, const TaskControl& control = {});

}  // namespace sonavell
