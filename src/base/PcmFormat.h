#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sonavell {

// One whole decoded audio file: interleaved 16-bit little-endian samples, channel 0 first,
// held as signed bytes because the echo code works byte by byte.
using PcmBytes = std::vector<int8_t>;

struct PcmFormat {
    std::string encoding = "PCM_SIGNED";
    float sampleRate = 0.0f;
    int sampleSizeInBits = 16;
    int channels = 0;
    int frameSize = 0;
    float frameRate = 0.0f;
    bool bigEndian = false;

    // The decoded format for a source of the given rate and channel count.
    static PcmFormat pcm16(float rate, int channels) {
        PcmFormat f;
        f.sampleRate = rate;
        f.channels = channels;
        f.frameSize = 2 * channels;
        f.frameRate = rate;
        return f;
    }

    // One line, e.g. "PCM_SIGNED 44100.0 Hz, 16 bit, stereo, 4 bytes/frame, little-endian".
    std::string describe() const;

    bool operator==(const PcmFormat&) const = default;
};

}  // namespace sonavell
