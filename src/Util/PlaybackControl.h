#pragma once
// The windows' play/stopPlayer piece: one player and its "Audio player thread" at a time.
#include <filesystem>
#include <memory>
#include <thread>

#include "Util/MyPlayer.h"

namespace sonavell {

class PlaybackControl {
public:
    explicit PlaybackControl(AudioLineFactory lineFactory = defaultAudioLineFactory());
    // Threads still playing are stopped and joined.
    ~PlaybackControl();

    // stopPlayer(); then, if `file` is not empty, a new player on a new "Audio player thread".
    void play(const std::filesystem::path& file);
    // Asks the current player to stop and forgets it (does not wait).
    void stopPlayer();
    // Asks the current player to stop, keeping it.
    void stop();
    bool hasPlayer() const { return player_ != nullptr; }

private:
    AudioLineFactory lineFactory_;
    std::shared_ptr<MyPlayer> player_;
    std::vector<std::thread> threads_;  // retired threads are joined on destruction
};

}  // namespace sonavell
