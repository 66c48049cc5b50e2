#pragma once
// The windows' play/stopPlayer piece: one player and its "Audio player thread" at a time.
//
//   PlaybackControl playback;            // one per window
//   playback.play(file);                 // "Play": stops this window's playback, starts a new one
//   playback.stop();                     // "Stop"
//   playback.stopPlayer();               // e.g. before a new file is chosen
//
// A playback outlives its window: destroying the control forgets the player and the sound plays on to its
// end. Player threads are owned process-wide; whatever still plays when the process exits is stopped and
// joined then (or earlier through stopAllAndWait()).
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "playback/MyPlayer.h"

namespace sonavell {

class PlaybackControl {
public:
    explicit PlaybackControl(AudioLineFactory lineFactory = defaultAudioLineFactory());
    // Forgets the player; its playback goes on.
    ~PlaybackControl();
    PlaybackControl(const PlaybackControl&) = delete;
    PlaybackControl& operator=(const PlaybackControl&) = delete;

    // stopPlayer(); then, if `file` is not empty, a new player on a new "Audio player thread". The new
    // thread opens the output only once this control's previous playback has ended (within one chunk), so
    // an output that allows one open device is free again.
    // `onFailure`, when given, runs on the player thread with the description when the playback cannot start
    // or stops on an error (not when it ends or is stopped).
    using FailureReport = std::function<void(const std::string& description)>;
    void play(const std::filesystem::path& file, FailureReport onFailure = {});
    // Asks the current player to stop and forgets it (does not wait).
    void stopPlayer();
    // Asks the current player to stop, keeping it.
    void stop();
    bool hasPlayer() const { return player_ != nullptr; }

    // Stops every playback in the process and waits for the player threads to end (at exit).
    static void stopAllAndWait();

private:
    AudioLineFactory lineFactory_;
    std::shared_ptr<MyPlayer> player_;
    std::shared_future<void> lastEnded_;  // ready once the latest playback of this control has ended
};

}  // namespace sonavell
