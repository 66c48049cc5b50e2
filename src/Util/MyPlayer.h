#pragma once
// Plays one MP3 file once, decoding while it plays; Stop() ends it within one chunk.
#include <atomic>
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <string>

#include "codec/SdlAudioLine.h"

namespace sonavell {

class MyPlayer {
public:
    static constexpr std::size_t kChunk = 4096;

    explicit MyPlayer(AudioLineFactory lineFactory = defaultAudioLineFactory(), std::ostream* err = nullptr);

    // Plays to the end, until Stop, or until an error (described on the error stream). Never throws.
    // Returns the error description when it failed (the windows ignore it; the command line uses it).
    Status Play(const std::filesystem::path& file);
    // What ended the last Play with an error: the file (missing, unreadable, not audio) or the output.
    enum class Failure { none, file, output };
    Failure lastFailure() const { return lastFailure_.load(); }
    // Sets the stop flag; never blocks; any thread, before or during Play.
    void Stop() { stopFlag_.store(true); }
    bool stopRequested() const { return stopFlag_.load(); }

private:
    Status PlayMP3(const std::filesystem::path& file);
    Status failed(Failure kind, const std::string& description);

    AudioLineFactory lineFactory_;
    std::ostream& err_;
    std::mutex lock_;
    std::atomic<bool> stopFlag_{false};
    std::atomic<Failure> lastFailure_{Failure::none};
};

}  // namespace sonavell
