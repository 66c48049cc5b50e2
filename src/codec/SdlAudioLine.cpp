#include "codec/SdlAudioLine.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

namespace sonavell {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(2);
// A device whose queue does not move for this long is treated as dead rather than waited on forever.
constexpr auto kStallLimit = std::chrono::seconds(3);

// SDL's device table is not safe against concurrent open/close, so both go through this lock. Leaked on
// purpose: a player thread may still close its device while the process runs its exit handlers.
std::mutex& sdlMutex() {
    static auto* m = new std::mutex;
    return *m;
}
bool sdlReady = false;  // guarded by sdlMutex()

std::string sdlError() {
    const char* e = SDL_GetError();
    return (e && *e) ? e : "unknown SDL error";
}

}  // namespace

Status initSdlAudio() {
    std::lock_guard guard(sdlMutex());
    if (sdlReady) return {};
    // Audio pulls in SDL's event subsystem, which would otherwise take over SIGINT and SIGTERM.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail("the audio system did not start: " + sdlError());
    sdlReady = true;
    return {};
}

AudioLineFactory defaultAudioLineFactory() {
    return []() -> Result<std::unique_ptr<AudioLine>> {
        if (Status s = initSdlAudio(); !s) return fail(s.error());
        return std::unique_ptr<AudioLine>(std::make_unique<SdlAudioLine>());
    };
}

// Owns one open SDL output device.
struct SdlAudioLine::Device {
    SDL_AudioDeviceID id = 0;
    SDL_AudioSpec have{};
    Uint32 capacity = 0;  // queued bytes beyond which write waits
    Uint32 prefill = 0;   // queued bytes before a started device is unpaused
    bool unpaused = false;

    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device() {
        std::lock_guard guard(sdlMutex());
        SDL_CloseAudioDevice(id);
    }

    Uint32 queued() const { return SDL_GetQueuedAudioSize(id); }
    bool lost() const { return SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED; }
    void setPaused(bool pause) {
        SDL_PauseAudioDevice(id, pause ? 1 : 0);
        unpaused = !pause;
    }

    // Waits while the queue holds more than `limit` bytes; fails when the device is lost or stalls.
    Status waitForQueueAtMost(Uint32 limit) const {
        Uint32 last = queued();
        auto lastMove = Clock::now();
        while (last > limit) {
            if (lost()) return fail("audio device lost: " + sdlError());
            std::this_thread::sleep_for(kPoll);
            const Uint32 now = queued();
            if (now != last) {
                last = now;
                lastMove = Clock::now();
            } else if (Clock::now() - lastMove > kStallLimit) {
                return fail("audio output stalled");
            }
        }
        return {};
    }
};

SdlAudioLine::SdlAudioLine() = default;

SdlAudioLine::~SdlAudioLine() { close(); }

Status SdlAudioLine::open(const PcmFormat& format) {
    if (device_) return fail("audio line is already open");
    const int rate = static_cast<int>(std::lround(format.sampleRate));
    if (format.encoding != "PCM_SIGNED" || format.sampleSizeInBits != 16 || format.bigEndian || rate <= 0 ||
        (format.channels != 1 && format.channels != 2))
        return fail("audio format not supported by the output: " + format.describe());
    if (Status s = initSdlAudio(); !s) return s;

    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = 0;  // SDL's default buffer for the rate
    want.callback = nullptr;

    auto dev = std::make_unique<Device>();
    {
        std::lock_guard guard(sdlMutex());
        // No allowed changes: the device plays exactly this format and SDL converts if the hardware differs.
        dev->id = SDL_OpenAudioDevice(nullptr, 0, &want, &dev->have, 0);
        if (dev->id == 0) return fail(format.describe() + ": " + sdlError());
    }
    const Uint32 bytesPerSecond = static_cast<Uint32>(rate) * 2u * format.channels;
    // About a quarter second queued, and never less than a few device buffers, so a busy machine does not
    // starve the device; a stop clears the queue, so this adds nothing to the stop latency.
    dev->capacity = std::max({bytesPerSecond / 4, 4 * dev->have.size, Uint32{16384}});
    dev->prefill = std::min(dev->capacity / 2, 2 * dev->have.size);
    obtained_ =
        DeviceSpec{dev->have.freq, dev->have.channels, dev->have.format == AUDIO_S16LSB, dev->have.samples};
    device_ = std::move(dev);
    running_ = false;
    return {};
}

void SdlAudioLine::start() {
    if (!device_) return;
    running_ = true;
    // Unpausing an empty queue would play silence in front of the audio; wait for the first buffers.
    if (device_->queued() >= device_->prefill) device_->setPaused(false);
}

bool SdlAudioLine::isRunning() const { return running_; }

Status SdlAudioLine::write(std::span<const uint8_t> bytes) {
    if (!device_) return fail("audio line is not open");
    if (bytes.empty()) return {};
    Device& d = *device_;
    if (running_ && d.unpaused) {
        const Uint32 size = static_cast<Uint32>(std::min<std::size_t>(bytes.size(), d.capacity));
        if (Status s = d.waitForQueueAtMost(d.capacity - size); !s) return s;
    }
    if (SDL_QueueAudio(d.id, bytes.data(), static_cast<Uint32>(bytes.size())) != 0)
        return fail("audio output write failed: " + sdlError());
    if (running_ && !d.unpaused && d.queued() >= d.prefill) d.setPaused(false);
    return {};
}

void SdlAudioLine::stop() {
    if (!device_) return;
    device_->setPaused(true);
    SDL_ClearQueuedAudio(device_->id);
    running_ = false;
}

void SdlAudioLine::drain() {
    if (!device_ || !running_) return;
    Device& d = *device_;
    if (!d.unpaused) d.setPaused(false);  // audio shorter than the prefill
    if (!d.waitForQueueAtMost(0)) return;
    // The last buffer taken from the queue is still in the device; SDL keeps up to two.
    const auto bufferTime = std::chrono::milliseconds(1000LL * d.have.samples / std::max(1, d.have.freq));
    std::this_thread::sleep_for(2 * bufferTime);
}

void SdlAudioLine::close() {
    if (!device_) return;
    device_->setPaused(true);
    device_.reset();
    running_ = false;
}

}  // namespace sonavell
