#pragma once
// Plays one MP3 file once, decoding while it plays; Stop() ends it within one chunk.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "codec/SdlAudioLine.h"

namespace sonavell {

class MyPlayer {
public:
    static constexpr std::size_t kChunk = 4096;

    explicit MyPlayer(AudioLineFactory lineFactory = defaultAudioLineFactory());

    // Plays to the end, until Stop, or until an error. Never throws, never prints. Returns the error as one
    // line of description (the caller prints it), of kind Input (the file is missing, unreadable or not
    // audio) or Playback (the sound output).
    Status Play(const std::filesystem::path& file);
    // Sets the stop flag; never blocks; any thread, before or during Play.
    void Stop() { stopFlag_.store(true); }
    bool stopRequested() const { return stopFlag_.load(); }

private:
    Status PlayMP3(const std::filesystem::path& file);
    Status failed(ErrorKind kind, const std::string& description);

    AudioLineFactory lineFactory_;
    std::mutex lock_;
    std::atomic<bool> stopFlag_{false};
};

}  // namespace sonavell
