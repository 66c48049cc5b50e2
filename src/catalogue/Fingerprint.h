#pragma once
// Audio fingerprints through Chromaprint: one 32-bit item for about every 124 ms of audio, each a few
// classifiers' answers about the chroma, so that a re-encoded copy keeps most of each item's bits.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"

namespace sonavell {

struct Fingerprint {
    std::vector<std::uint32_t> items;
    double seconds = 0.0;  // the audio's duration
    int rate = 0;
    int channels = 0;
    std::string format;  // "MPEG audio" or "WAVE"
};

// Fingerprints interleaved 16-bit PCM.
Result<std::vector<std::uint32_t>> fingerprintPcm(std::span<const std::int16_t> pcm, int rate, int channels);

// Decodes an MP3 (or 16-bit WAVE) file piece by piece and fingerprints it, in flat memory whatever its
// length; only a regular file is opened. The error's kind: Input.
Result<Fingerprint> fingerprintFile(const std::filesystem::path& file);

// Seconds of audio per fingerprint item.
double fingerprintItemSeconds();

// The share of differing bits between `a` and `b` where b's item j lines up with a's item j + offset,
// over their overlap; 1 when they do not overlap by `minOverlap` items.
double bitErrorRate(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, long offset,
                    std::size_t minOverlap);

}  // namespace sonavell
