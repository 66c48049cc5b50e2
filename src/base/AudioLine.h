#pragma once
// An audio output line for 16-bit little-endian PCM.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/PcmFormat.h"
#include "base/Result.h"

namespace sonavell {

class AudioLine {
public:
    virtual ~AudioLine() = default;
    virtual Status open(const PcmFormat& format) = 0;
    virtual void start() = 0;
    virtual bool isRunning() const = 0;
    // Blocks until the line has taken all bytes.
    virtual Status write(std::span<const uint8_t> bytes) = 0;
    // Halts output at once; queued audio is dropped.
    virtual void stop() = 0;
    // Blocks until everything queued has been played.
    virtual void drain() = 0;
    virtual void close() = 0;
};

// Makes the line a player uses; returns an error when no output can be had.
using AudioLineFactory = std::function<Result<std::unique_ptr<AudioLine>>()>;

}  // namespace sonavell
