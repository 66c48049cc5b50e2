#pragma once
// The embedding pipeline over pieces of PCM: memory stays flat however long the audio is. It gives the
// bytes and messages of the whole-file embedding in EchoTask.h (whose extraction streams by itself).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "audio/ManipulasiMP3.h"
#include "watermark/echo/EchoTask.h"

namespace sonavell {

struct StreamOptions {
    std::size_t pieceBytes = 64 * 1024;         // PCM bytes read and processed at a time
    const std::atomic<bool>* cancel = nullptr;  // set from any thread to stop; nothing is left behind
    SaveHooks saveHooks;                        // tests: faults in the encoder stage
    std::function<void(double)> progress;       // the share of the cover marked and written, 0 to 1
    LameBitrate bitrate;                        // LAME's default unless the user chose a rate
};

struct StreamEmbedOutcome {
    PcmFormat format;      // decoded format of the cover
    DelayBytes delay;      // d and nilaiDelay for the cover's sample rate
    std::size_t bits = 0;  // panjangbit
    EmbedReport report;
    double snrDb = 0.0;  // marked PCM against the decoded cover
    std::int64_t mp3Bytes = 0;
};

// embedWatermark followed by ManipulasiMP3::Save(pcm, format, output, tags), without holding the PCM. A first
// pass decodes only as far as the walk reaches, to check that the payload fits before any file exists;
// the second decodes, embeds and writes the companion WAVE file on this thread while LAME encodes on
// another. A failure or a cancel at any point leaves neither file nor temporary file. The error's kind:
// ReadAudio or Input (the cover), Watermark (the payload does not fit), Output (a file could not be
// written), Cancelled.
Result<StreamEmbedOutcome> embedWatermarkToFile(ManipulasiMP3& mp3, const std::filesystem::path& cover,
                                                std::span<const uint8_t> payload, double alpha,
                                                int sliderMicros, const std::string& output,
                                                const StreamOptions& options = {});

}  // namespace sonavell
