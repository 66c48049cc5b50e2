#pragma once
// What a front end needs of blind mode: its strengths and limits, the embedding's figures and the detection.
// Only the standard library and base, so the front doors' types can carry them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/LameBitrate.h"

namespace sonavell {

// The most a blind mark carries: a short text or ID.
constexpr std::size_t kBlindMaxBytes = 16;

// The mark's own rate, frame and block of frames (one copy of the message).
constexpr int kBlindSampleRate = 44100;
constexpr int kBlindFrame = 1024;
constexpr int kBlindBlockFrames = 512;

constexpr double blindBlockSeconds() {
    return static_cast<double>(kBlindBlockFrames) * kBlindFrame / kBlindSampleRate;
}
// One block and one frame of slack for the frame grid: the shortest stretch that carries a whole message.
constexpr double blindShortestExcerptSeconds() {
    return static_cast<double>(kBlindBlockFrames + 1) * kBlindFrame / kBlindSampleRate;
}

enum class BlindStrength { Gentle, Normal };
constexpr BlindStrength kBlindStrengths[] = {BlindStrength::Gentle, BlindStrength::Normal};
std::string_view blindStrengthName(BlindStrength s);
std::optional<BlindStrength> parseBlindStrength(std::string_view name);  // ignores case

struct BlindEmbedReport {
    std::size_t payloadBytes = 0;
    double snrDb = 0.0;             // marked against the decoded cover, all channels
    double seconds = 0.0;           // the cover's length
    double blocks = 0.0;            // whole and partial copies of the message
    std::size_t limitedBlocks = 0;  // 1024-sample stretches where the clipping guard lowered the mark
};

struct BlindEmbedOutcome {
    BlindEmbedReport report;
    int rate = 0;
    int channels = 0;
    std::int64_t mp3Bytes = 0;
    LameBitrate written;  // what LAME was asked for
};

struct BlindDetection {
    std::optional<std::vector<std::uint8_t>> payload;  // only with a matching CRC-24
    double pilotZ = 0.0;        // best sync score in robust standard deviations (unmarked: up to about 5)
    double speed = 1.0;         // the speed factor undone before the payload was found
    double tempo = 1.0;         // the tempo factor (pitch kept) undone
    double pitchCents = 0.0;    // the pitch shift (tempo kept) undone, in cents
    std::int64_t offset = 0;    // a block origin in samples at 44.1 kHz, within half a block of 0
    double quality = 0.0;       // found: mean / deviation of the coded bits' soft values
    double rawErrorRate = 0.0;  // found: coded bits whose soft value had the wrong sign
    int candidates = 0;         // CRC checks made
};

}  // namespace sonavell
