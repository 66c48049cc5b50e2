// The window's playback: a new play replaces the player after the old one stops, and a window that goes
// lets its sound finish; checked on a recording output line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "playback/PlaybackControl.h"
#include "support/FakeAudio.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::Gate;
using test::onWrite;
using test::RecordingOutput;

class PlaybackControlTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(PlaybackControlTest, ReplacesThePlayerAndTheOldOneStopsFirst) {
    const fs::path mp3 = test::makeMp3(dir.path(), "tone.mp3", 44100, 2, 1.0);
    const auto pcm = test::decodeAll(mp3);
    Gate gate;
    RecordingOutput out;
    out.options.push_back(onWrite([&](int n) {
        if (n == 2) gate.wait();  // the first playback is busy writing its second chunk
    }));
    {
        PlaybackControl control(out.factory());
        control.stopPlayer();  // nothing to stop yet
        EXPECT_FALSE(control.hasPlayer());

        control.play(mp3);
        EXPECT_TRUE(control.hasPlayer());
        auto first = out.waitLog(0);
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->waitWrites(2));
        control.play(mp3);  // stops the first one, which is still inside its write
        gate.release();

        ASSERT_TRUE(first->waitClosed());
        EXPECT_EQ(first->writes, 2);
        EXPECT_EQ(first->eventsWithoutWrites(), (std::vector<std::string>{"open", "start", "stop", "close"}));
        EXPECT_EQ(first->threadName, "Audio player th");  // "Audio player thread", cut to Linux's 15 chars

        auto second = out.waitLog(1);
        ASSERT_TRUE(second);
        ASSERT_TRUE(second->waitClosed());
        EXPECT_GT(second->openedAt, first->closedAt);  // the output was free again before it was reopened
        EXPECT_EQ(second->bytes, pcm);
        EXPECT_EQ(second->eventsWithoutWrites(),
                  (std::vector<std::string>{"open", "start", "drain", "stop", "close"}));
        EXPECT_TRUE(control.hasPlayer());

        control.stop();  // after the end: harmless, the player is kept
        EXPECT_TRUE(control.hasPlayer());
        control.play({});  // no file: only stops
        EXPECT_FALSE(control.hasPlayer());
        control.stopPlayer();
    }
    PlaybackControl::stopAllAndWait();
    EXPECT_EQ(out.calls.load(), 2);
}

TEST_F(PlaybackControlTest, ClosingTheWindowLetsThePlaybackFinish) {
    const fs::path mp3 = test::makeMp3(dir.path(), "tone.mp3", 22050, 1, 0.5);
    Gate gate;
    RecordingOutput out;
    out.options.push_back(onWrite([&](int n) {
        if (n == 1) gate.wait();
    }));
    {
        PlaybackControl control(out.factory());
        control.play(mp3);
        ASSERT_TRUE(out.waitLog(0));
        ASSERT_TRUE(out.log(0)->waitWrites(1));
    }  // the window goes while its sound is still playing
    gate.release();
    auto log = out.log(0);
    ASSERT_TRUE(log->waitClosed());
    EXPECT_EQ(log->bytes, test::decodeAll(mp3));
    EXPECT_EQ(log->eventsWithoutWrites(),
              (std::vector<std::string>{"open", "start", "drain", "stop", "close"}));

    // What still plays when the process ends is stopped and waited for.
    Gate held;
    out.options.push_back(onWrite([&](int n) {
        if (n == 1) held.wait();
    }));
    PlaybackControl other(out.factory());
    other.play(mp3);
    auto playing = out.waitLog(1);
    ASSERT_TRUE(playing && playing->waitWrites(1));
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        held.release();
    });
    PlaybackControl::stopAllAndWait();
    releaser.join();
    EXPECT_GE(playing->closedAt, 0);  // already closed when stopAllAndWait returned
    EXPECT_EQ(playing->writes, 1);
}

}  // namespace
}  // namespace sonavell
