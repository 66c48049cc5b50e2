#pragma once
// The robust mode's frame: a header (payload type, length) and the payload with its CRC-32, each
// convolutionally coded (rate 1/3, K = 9, libfec's soft-decision Viterbi), interleaved and scrambled into
// one frame of slot bits that repeats cyclically over the audio.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/Result.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

// The length field has 12 bits.
constexpr std::size_t kRobustMaxBytes = 4095;

// Slots (coded bits) of the frame of an n-byte payload: 3 * (16 + 8) for the header and
// 3 * (8n + 32 + 8) for the payload, CRC-32 and tail.
constexpr std::size_t robustFrameSlots(std::size_t n) { return 24 * n + 192; }

// The largest n whose frame fits `slots` (0 when none).
std::size_t robustCapacityForSlots(std::size_t slots);

// The frame's bits (0/1) in slot order. Refuses an empty payload or one longer than kRobustMaxBytes.
Result<std::vector<uint8_t>> buildRobustFrame(const TypedPayload& payload);

// Soft values of one frame in slot order (positive means bit 1, 0 an erasure) for an n-byte payload.
// Returns the payload only when the header says n bytes of a known type and the CRC-32 matches.
std::optional<TypedPayload> decodeRobustFrame(std::span<const float> frameSoft, std::size_t n);

// Soft values per slot of the whole audio, frames starting at slot 0 and repeating. Folds the
// repetitions for every payload length that fits, checks the header first and decodes fully only
// where it names that length. Never returns a payload whose CRC-32 failed.
std::optional<TypedPayload> decodeRobustSlots(std::span<const float> slotSoft);

// Raw bit errors before error correction, for measuring a channel: of the slots that are not erased, how
// many carry the wrong sign for `payload`'s frame repeated from slot 0.
struct RobustRawErrors {
    std::size_t counted = 0;  // slots with a soft value (not "slots": Qt front ends include this)
    std::size_t errors = 0;   // of those, with the wrong sign
    double rate() const { return counted ? static_cast<double>(errors) / static_cast<double>(counted) : 0.0; }
};
Result<RobustRawErrors> robustRawErrors(std::span<const float> slotSoft, const TypedPayload& payload);

}  // namespace sonavell
