#pragma once
// The one place where the catalogue workflow calls the watermark's embedding and extraction, so that a
// change of those entry points touches this file alone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/Result.h"
#include "watermark/robust/RobustOutcome.h"
#include "watermark/robust/RobustParams.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

struct MarkOutcome {
    std::size_t payloadBytes = 0;
    std::size_t capacity = 0;
    double repetitions = 0.0;
    double snrDb = 0.0;
    std::int64_t mp3Bytes = 0;
};

// A watermark file as the robust payload (a .txt under the text loading rule, anything else as the raw
// bytes of a GIF), or a text given in place. Errors: Input (unreadable, a name other than .txt or .gif),
// Watermark (empty).
Result<TypedPayload> payloadFromFile(const std::filesystem::path& file);
Result<TypedPayload> payloadFromText(const std::string& text);

// Marks `cover` with `payload` in robust mode and writes `output` (an MP3, renamed into place when
// complete). The error's kind: Input (the cover), Watermark (does not fit), Output.
Result<MarkOutcome> markCopy(const std::filesystem::path& cover, const TypedPayload& payload,
                             RobustStrength strength, const std::filesystem::path& output);

// The robust detector on `suspect` against `original`: the payload only when its length and CRC-32 checks
// accept it, else none with the figures seen. The error's kind: Input (an audio file could not be read).
struct MarkSearch {
    std::optional<TypedPayload> payload;
    RobustDiagnostics diagnostics;
    std::optional<RobustFoundStrength> strength;  // with the payload: the slot grid it was read on
};
Result<MarkSearch> findMark(const std::filesystem::path& suspect, const std::filesystem::path& original);
// The same on a suspect already decoded to its channels' mean, taken at `suspectRate` (not its own rate
// when a speed or pitch change is undone) and resampled to the original's rate by libsoxr.
Result<MarkSearch> findMarkResampled(std::span<const float> suspectMid, double suspectRate,
                                     const std::filesystem::path& original);

}  // namespace sonavell
