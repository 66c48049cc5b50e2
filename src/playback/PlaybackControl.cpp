#include "playback/PlaybackControl.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace sonavell {
namespace {

constexpr const char* kThreadName = "Audio player thread";

struct Playback {
    std::shared_ptr<MyPlayer> player;
    std::thread thread;
    std::shared_future<void> ended;
};

// Every player thread of the process. Windows come and go while their sound plays on, so the threads are
// kept here and stopped and joined when the process exits instead of being left running through it.
class Registry {
public:
    ~Registry() { stopAllAndWait(); }

    void add(Playback playback) {
        std::lock_guard guard(mutex_);
        reapEnded();
        list_.push_back(std::move(playback));
    }

    void stopAllAndWait() {
        std::vector<Playback> all;
        {
            std::lock_guard guard(mutex_);
            all.swap(list_);
        }
        for (auto& p : all) p.player->Stop();
        for (auto& p : all) {
            if (!p.thread.joinable()) continue;
            if (p.thread.get_id() == std::this_thread::get_id())
                p.thread.detach();  // exit called from a player thread: it cannot wait for itself
            else
                p.thread.join();
        }
    }

private:
    void reapEnded() {
        std::erase_if(list_, [](Playback& p) {
            if (p.ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
            p.thread.join();  // its body has returned; only the thread's exit is left
            return true;
        });
    }

    std::mutex mutex_;
    std::vector<Playback> list_;
};

Registry& registry() {
    static Registry r;
    return r;
}

void nameThisThread() {
    // Linux keeps at most 15 characters of a thread name.
    const std::string name = std::string(kThreadName).substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
}

void playerThreadBody(const std::shared_ptr<MyPlayer>& player, const std::filesystem::path& file,
                      const std::shared_future<void>& previous,
                      const PlaybackControl::FailureReport& onFailure) {
    nameThisThread();
    std::string failure;
    try {
        if (previous.valid()) previous.wait();
        // Stopped while the previous playback was still ending: nothing to play.
        if (player->stopRequested()) return;
        if (Status s = player->Play(file); !s) {
            failure = s.error();
            std::cerr << failure << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "Problem playing audio: " << e.what() << std::endl;
        failure = e.what();
    } catch (...) {
        std::cerr << "Problem playing audio: unknown error" << std::endl;
        failure = "unknown error";
    }
    if (!failure.empty() && onFailure) onFailure(failure);
}

}  // namespace

PlaybackControl::PlaybackControl(AudioLineFactory lineFactory) : lineFactory_(std::move(lineFactory)) {}

PlaybackControl::~PlaybackControl() = default;

void PlaybackControl::play(const std::filesystem::path& file, FailureReport onFailure) {
    stopPlayer();
    if (file.empty()) return;

    auto player = std::make_shared<MyPlayer>(lineFactory_);
    std::promise<void> endedPromise;
    std::shared_future<void> ended = endedPromise.get_future().share();
    std::thread thread;
    try {
        thread = std::thread(
            [player, file, previous = lastEnded_, done = std::move(endedPromise), onFailure]() mutable {
                playerThreadBody(player, file, previous, onFailure);
                done.set_value();
            });
    } catch (const std::exception& e) {
        std::cerr << "Problem playing audio: " << e.what() << std::endl;
        if (onFailure) onFailure(e.what());
        return;
    }
    registry().add(Playback{player, std::move(thread), ended});
    player_ = std::move(player);
    lastEnded_ = std::move(ended);
}

void PlaybackControl::stopPlayer() {
    if (player_) player_->Stop();
    player_.reset();
}

void PlaybackControl::stop() {
    if (player_) player_->Stop();
}

void PlaybackControl::stopAllAndWait() { registry().stopAllAndWait(); }

}  // namespace sonavell
