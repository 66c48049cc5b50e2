// Playback rules checked on a recording output line: what reaches the line, in which order, and when.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "codec/MpegDecoder.h"
#include "playback/MyPlayer.h"
#include "support/FakeAudio.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::failingOpen;
using test::failingWrite;
using test::LineLog;
using test::LineOptions;
using test::onWrite;
using test::RecordingOutput;

// Each test writes its MP3s into a temporary directory, plays them through a MyPlayer whose line
// comes from a RecordingOutput, and compares that line's log with the expected events, bytes and
// write count. Play runs on the calling thread until playback is over, so the log is read straight
// after it returns. Stop requests and failures are planted through the line options, which
// therefore have to be queued before Play opens the line.
class MyPlayerTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(MyPlayerTest, PlaysTheWholeFileInItsOwnFormatThenDrainsBeforeClosing) {
    struct Case {
        int rate, channels;
    };
    // Rate and channel count both change between the cases, so a line opened in one fixed format
    // fails the comparison.
    for (Case c : {Case{44100, 2}, Case{22050, 1}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
        const fs::path mp3 =
            test::makeMp3(dir.path(), "tone" + std::to_string(c.rate) + ".mp3", c.rate, c.channels, 0.5);
        RecordingOutput out;
        MyPlayer player(out.factory());

        EXPECT_TRUE(player.Play(mp3).ok());
        auto log = out.log(0);
        ASSERT_TRUE(log);
        EXPECT_EQ(log->format, PcmFormat::pcm16(static_cast<float>(c.rate), c.channels));
        // MP3 is lossy, so the reference is a decode of the same file, not the tone it was made
        // from.
        EXPECT_EQ(log->bytes, test::decodeAll(mp3));
        EXPECT_EQ(log->eventsWithoutWrites(),
                  (std::vector<std::string>{"open", "start", "drain", "stop", "close"}));
        // More than one write shows that the file reaches the line in pieces.
        EXPECT_GT(log->writes, 1);
    }
}

TEST_F(MyPlayerTest, StopEndsPlaybackWithinOneChunkWithoutDraining) {
    const fs::path mp3 = test::makeMp3(dir.path(), "tone.mp3", 44100, 2, 1.0);
    const auto pcm = test::decodeAll(mp3);

    // Stop requested before Play: the line may open but gets nothing.
    {
        RecordingOutput out;
        MyPlayer player(out.factory());
        // The request has to outlast the gap between the calls: if Play cleared it on entry, the
        // whole file would be written.
        player.Stop();
        EXPECT_TRUE(player.Play(mp3).ok());
        auto log = out.log(0);
        ASSERT_TRUE(log);
        EXPECT_EQ(log->writes, 0);
        EXPECT_TRUE(log->bytes.empty());
        EXPECT_EQ(log->eventsWithoutWrites(), (std::vector<std::string>{"open", "start", "stop", "close"}));
    }
    // Stop requested while the third chunk is being written: nothing more is written, the line is stopped
    // (queued audio dropped), not drained, then closed.
    {
        RecordingOutput out;
        // The callback is queued before the player exists, so it captures this pointer by
        // reference. It is set before Play, and thus before the first write can dereference it.
        MyPlayer* self = nullptr;
        out.options.push_back(onWrite([&](int n) {
            if (n == 3) self->Stop();
        }));
        MyPlayer player(out.factory());
        self = &player;
        EXPECT_TRUE(player.Play(mp3).ok());
        auto log = out.log(0);
        ASSERT_TRUE(log);
        // The write that asked for the stop still counts; the request takes effect before a fourth
        // one.
        EXPECT_EQ(log->writes, 3);
        EXPECT_EQ(log->eventsWithoutWrites(), (std::vector<std::string>{"open", "start", "stop", "close"}));
        // This must come first and end the test on failure: the three-iterator std::equal below
        // would otherwise read past the end of pcm.
        ASSERT_LE(log->bytes.size(), pcm.size());
        EXPECT_TRUE(std::equal(log->bytes.begin(), log->bytes.end(), pcm.begin()));
        EXPECT_LE(log->bytes.size(), 3 * MyPlayer::kChunk);
    }
}

TEST_F(MyPlayerTest, FailuresAreDescribedOnceAndPlayReturns) {
    const fs::path mp3 = test::makeMp3(dir.path(), "tone.mp3", 44100, 2, 0.5);
    const fs::path text = dir / "notes.mp3";
    // The extension promises audio but the content is plain text, so the refusal has to come from
    // reading the file, not from its name.
    test::writeBytes(text, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});

    struct Case {
        const char* name;
        fs::path file;
        bool factoryFails;
        LineOptions line;
        ErrorKind kind;
        const char* describedAs;
        bool lineWritten;
    };
    // The rows move the failure steadily later: reading the input, getting a line, opening it,
    // writing to it. Only the last gets far enough for lineWritten to be true.
    const Case cases[] = {
        {"missing file", dir / "absent.mp3", false, {}, ErrorKind::Input, "absent.mp3", false},
        {"not audio", text, false, {}, ErrorKind::Input, "notes.mp3", false},
        {"no output", mp3, true, {}, ErrorKind::Playback, "no device here", false},
        {"device busy", mp3, false, failingOpen(), ErrorKind::Playback, "device busy", false},
        {"write fails", mp3, false, failingWrite(2), ErrorKind::Playback, "broken pipe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOutput out;
        out.options.push_back(c.line);
        AudioLineFactory factory = out.factory();
        if (c.factoryFails)
            factory = [&out]() -> Result<std::unique_ptr<AudioLine>> {
                // This lambda replaces the recording factory, so it has to keep the call count
                // itself.
                ++out.calls;
                return fail("no device here");
            };
        MyPlayer player(factory);

        const Status s = player.Play(c.file);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.kind(), c.kind);
        // One line of description, which the caller prints.
        const std::string described = s.error();
        EXPECT_EQ(described.find('\n'), std::string::npos) << described;
        EXPECT_NE(described.find(c.describedAs), std::string::npos) << described;
        // Input errors must surface before the factory is called, so a bad file never occupies the
        // audio device.
        if (c.kind == ErrorKind::Input) {
            EXPECT_EQ(out.calls.load(), 0);  // no output asked for
        }
        // Cases that never obtained a line have no log, and these checks are skipped for them.
        if (auto log = out.log(0)) {
            EXPECT_EQ(log->writes > 0, c.lineWritten);
            // closedAt is negative until the line closes. With failOpen set it has to stay so: a
            // line that never opened is not closed either.
            EXPECT_EQ(log->closedAt >= 0, !c.line.failOpen);  // an opened line is closed on every path
            auto ev = log->eventsWithoutWrites();
            // Draining belongs to playback that reached its end; after an error the player must go
            // to closing without it.
            EXPECT_EQ(std::count(ev.begin(), ev.end(), "drain"), 0);
        }
    }
}

}  // namespace
}  // namespace sonavell
