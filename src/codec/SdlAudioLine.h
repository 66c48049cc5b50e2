#pragma once
// An AudioLine on an SDL2 audio device (buffer queueing, no callback).
#include <cstdint>
#include <memory>
#include <span>

#include "base/AudioLine.h"

namespace sonavell {

// The default factory: an SDL2 audio device.
AudioLineFactory defaultAudioLineFactory();

// Starts SDL's audio subsystem once per process (thread-safe; retried after a failure).
Status initSdlAudio();

class SdlAudioLine final : public AudioLine {
public:
    // What the device was opened with; SDL converts internally when the hardware differs.
    struct DeviceSpec {
        int rate = 0;
        int channels = 0;
        bool s16le = false;
        int bufferFrames = 0;  // frames per device buffer
    };

    SdlAudioLine();
    ~SdlAudioLine() override;
    SdlAudioLine(const SdlAudioLine&) = delete;
    SdlAudioLine& operator=(const SdlAudioLine&) = delete;

    Status open(const PcmFormat& format) override;
    void start() override;
    bool isRunning() const override;
    Status write(std::span<const uint8_t> bytes) override;
    void stop() override;
    void drain() override;
    void close() override;

    const DeviceSpec& obtained() const { return obtained_; }

private:
    struct Device;
    std::unique_ptr<Device> device_;
    DeviceSpec obtained_;
    bool running_ = false;
};

}  // namespace sonavell
