#pragma once
// Robust-mode detection with the original: align, fit the channel, whiten, read one soft value per slot,
// fold the repetitions and decode. The payload comes back exactly or not at all.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/BigBuffer.h"
#include "base/Result.h"
#include "base/TaskControl.h"
#include "watermark/robust/RobustFraming.h"
#include "watermark/robust/RobustOutcome.h"
#include "watermark/robust/RobustParams.h"
#include "watermark/robust/RobustSamples.h"
#include "watermark/shared/Samples.h"

namespace sonavell {

// Interleaved 16-bit little-endian PCM of one whole audio file.
struct RobustAudio {
    std::span<const int8_t> pcm;
    int rate = 0;
    int channels = 0;
};

// The class a mark made at `strength` is found as.
RobustFoundStrength foundStrengthOf(RobustStrength strength);

struct RobustDetection {
    TypedPayload payload;
    RobustFoundStrength strength = RobustFoundStrength::GentleOrNormal;
    RobustDiagnostics diagnostics;
};

// A search that ran: the detection, or none with what was seen. An error only for unusable audio.
struct RobustSearch {
    std::optional<RobustDetection> found;
    RobustDiagnostics diagnostics;
    // The soft values per slot on each slot grid (gentle and normal, dense), for measuring the channel.
    std::vector<float> wideSoft, denseSoft;
};
Result<RobustSearch> robustSearch(const RobustAudio& marked, const RobustAudio& original);

// One file's audio as the detector reads it: the mean of its channels, full scale 1.
struct RobustSignal {
    BigVector<float> mid;
    int rate = 0;
};
RobustSignal robustMid(const RobustAudio& audio);
// The search over signals it may overwrite: no copies of a long file. Stops with Cancelled when `control`
// asks; reports progress on the calling thread.
Result<RobustSearch> robustSearch(RobustSignal marked, RobustSignal original,
                                  const TaskControl& control = {});
// The same over two signals at one rate read piece by piece: the detection streams along the time map,
// holding neither whole. onDisk: the suspect moved onto the original's axis goes to a temporary file too.
// A read of either that fails is the caller's to check afterwards (RobustSampleStore::status).
Result<RobustSearch> robustSearch(const RobustSamples& marked, const RobustSamples& original, int rate,
                                  bool onDisk, const TaskControl& control = {});

// The same with "no watermark found: " followed by the diagnostic line as the error when nothing decodes.
Result<RobustDetection> robustDetect(const RobustAudio& marked, const RobustAudio& original);

}  // namespace sonavell
