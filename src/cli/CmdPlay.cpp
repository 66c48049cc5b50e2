// play FILE: plays an MP3 file to the end on the default audio output.
//
// Ctrl-C stops the playback through MyPlayer::Stop (the output is silenced within one chunk and closed) and
// the command exits with 130, the shell's status for an interrupted command, so a script can tell it from a
// playback that reached the end (0). A second Ctrl-C ends the process at once.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "cli/Io.h"
#include "playback/MyPlayer.h"

namespace sonavell::cli {
namespace {

static_assert(kInterrupted == 128 + SIGINT);

std::atomic<MyPlayer*> interruptTarget{nullptr};
static_assert(std::atomic<MyPlayer*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the SIGINT handler may only touch lock-free atomics");

extern "C" void onInterrupt(int) {
    if (MyPlayer* p = interruptTarget.load()) p->Stop();
}

// Routes SIGINT to the player while it plays; restores the previous handling afterwards.
class InterruptStopsPlayer {
public:
    explicit InterruptStopsPlayer(MyPlayer& player) {
        interruptTarget.store(&player);
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C is not caught
        installed_ = sigaction(SIGINT, &sa, &previous_) == 0;
    }
    ~InterruptStopsPlayer() {
        if (installed_) sigaction(SIGINT, &previous_, nullptr);
        interruptTarget.store(nullptr);
    }
    InterruptStopsPlayer(const InterruptStopsPlayer&) = delete;
    InterruptStopsPlayer& operator=(const InterruptStopsPlayer&) = delete;

private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

int runPlay(const std::string& fileArg) {
    const std::filesystem::path file{fileArg};

    // The player's description becomes this command's single error line.
    MyPlayer player(defaultAudioLineFactory());
    Status played;
    {
        InterruptStopsPlayer interrupt(player);
        played = player.Play(file);
    }
    if (!played) return failWith(played.failure());
    return player.stopRequested() ? kInterrupted : kOk;
}

}  // namespace

Run addPlay(CLI::App& app) {
    auto file = std::make_shared<std::string>();
    CLI::App* cmd =
        app.add_subcommand("play", "Play an MP3 file to the end (Ctrl-C stops it, exit status 130)");
    cmd->add_option("FILE", *file, "MP3 file to play")->required()->check(kNonEmpty);
    return [file] { return runPlay(*file); };
}

}  // namespace sonavell::cli
