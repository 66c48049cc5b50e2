#pragma once
// 16-bit little-endian PCM as the modes read it: one sample, and the mean of a frame's channels.
#include <cstddef>
#include <cstdint>
#include <span>

namespace sonavell {

// The signed sample whose low byte is `lo` and high byte `hi`.
inline std::int16_t sample16(std::uint8_t lo, std::uint8_t hi) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

// Appends the mean of the channels of each whole frame of interleaved 16-bit PCM (1 or 2 channels), full
// scale 1, to `mid` (any resizable container of float).
template <class FloatVector>
void appendMid(std::span<const std::int8_t> pcm, int channels, FloatVector& mid) {
    const auto ch = static_cast<std::size_t>(channels);
    const std::size_t frames = pcm.size() / (2 * ch), at = mid.size();
    mid.resize(at + frames);
    const float scale = 1.0f / (32768.0f * static_cast<float>(ch));
    const auto* p = reinterpret_cast<const std::uint8_t*>(pcm.data());
    for (std::size_t f = 0; f < frames; ++f, p += 2 * ch) {
        int sum = sample16(p[0], p[1]);
        if (ch == 2) sum += sample16(p[2], p[3]);
        mid[at + f] = static_cast<float>(sum) * scale;
    }
}

}  // namespace sonavell
