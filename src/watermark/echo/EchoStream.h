#pragma once
// Byte-echo marking as a Marker over pieces of PCM: memory stays flat however long the audio is. It gives the
// bytes and messages of the whole-file embedding in EchoTask.h (whose extraction streams by itself).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/ManipulasiMP3.h"
#include "base/TaskControl.h"
#include "watermark/echo/EchoOutcome.h"
#include "watermark/echo/EchoTask.h"
#include "watermark/shared/MarkDriver.h"

namespace sonavell {

// The echo walk as a marker: marks in place and passes each piece on. With `scans` the walk first only
// checks the fit (before any file exists) and the marking pass then finding it short means the cover changed.
class EchoMarker : public Marker {
public:
    static Result<EchoMarker> prepare(const std::filesystem::path& cover, const PcmFormat& format,
                                      std::span<const uint8_t> payload, double alpha, int sliderMicros,
                                      std::size_t pieceBytes, bool scans);
    PieceRule rule() const override;
    bool scans() const override { return scans_; }
    bool scanning() const override { return !walk_->done(); }
    void scan(std::span<int8_t> piece) override { walk_->feed(piece); }
    Status scanned() override;
    Status mark(std::span<int8_t> piece, MarkSink& sink) override;
    Status finish(MarkSink& sink) override;
    // After finish: all but the format and the MP3's bytes.
    const StreamEmbedOutcome& outcome() const { return out_; }

private:
    EchoMarker() = default;
    std::string cover_;  // for messages
    std::vector<int> bits_;
    double alpha_ = 0.0;
    std::size_t pieceBytes_ = 0;
    bool scans_ = false;
    std::optional<EchoWalk> walk_;
    std::vector<int8_t> original_;
    SnrSum snr_;
    StreamEmbedOutcome out_;
};

struct StreamOptions {
    std::size_t pieceBytes = 64 * 1024;  // PCM bytes read and processed at a time
    SaveHooks saveHooks;                 // tests: faults in the encoder stage
    LameBitrate bitrate;                 // LAME's default unless the user chose a rate
};

// The cover marked into `target` through the one driver. A save (the MP3 and its companion WAVE file) gets
// a first pass that decodes only as far as the walk reaches, to check that the payload fits before any
// file exists; the second decodes, embeds and writes the companion WAVE file on this thread while LAME
// encodes on another. In memory there is one pass. `tags` (when given) gets the cover's. The error's kind:
// ReadAudio or Input (the cover), Watermark (the payload does not fit), Output (a file could not be
// written), Cancelled (`control`, which also gets the share marked).
Result<StreamEmbedOutcome> echoMarkCover(ManipulasiMP3& mp3, const std::filesystem::path& cover,
                                         std::span<const uint8_t> payload, double alpha, int sliderMicros,
                                         const MarkTarget& target, std::size_t pieceBytes,
                                         const TaskControl& control = {}, Mp3Tags* tags = nullptr);

// embedWatermark followed by ManipulasiMP3::Save(pcm, format, output, tags), without holding the PCM: the
// two passes of echoMarkCover into the MP3 and its companion. A failure or a cancel at any point leaves
// neither file nor temporary file.
Result<StreamEmbedOutcome> embedWatermarkToFile(ManipulasiMP3& mp3, const std::filesystem::path& cover,
                                                std::span<const uint8_t> payload, double alpha,
                                                int sliderMicros, const std::string& output,
                                                const StreamOptions& options = {},
                                                const TaskControl& control = {});

}  // namespace sonavell
