// Playback through SDL in child processes (SDL audio starts once per process, with the driver chosen by the
// environment): SDL's "disk" driver writes whatever reaches the device to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/MpegDecoder.h"
#include "codec/SdlAudioLine.h"
#include "playback/MyPlayer.h"
#include "support/TestSupport.h"

// These tests run the command line player, or this test binary itself, as a child process whose
// SDL output goes to a file, and then compare that file with PCM decoded or generated in the
// parent. The path is spawn(), which starts the child with a merged environment, then wait(),
// which reaps it and returns its exit status and filtered stderr, then audioStart(), which finds
// where the sound begins in the device file. The device file is read after wait(), once the child
// can add nothing more to it.
extern char** environ;

namespace sonavell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The parent sets this in the child's environment. The same test body runs in both processes, and
// without the flag the child would spawn itself again without end.
constexpr const char* kChildFlag = "SONAVELL_SDL_TEST_CHILD";

// A pid of -1 means the start failed, and wait() then returns a default Finished. The stderr path
// travels along so that wait() can read the file once the child is gone.
struct Child {
    pid_t pid = -1;
    fs::path stderrFile;
};

struct Finished {
    int status = -1;  // exit status; -1 when it did not end by exiting
    std::string err;  // what it wrote to stderr
};

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& stderrFile, const fs::path& stdoutFile = "/dev/null") {
    std::map<std::string, std::string> merged;
    // Each entry is split at its first '=', so a value may hold more of them: "A=b=c" gives the
    // key "A" and the value "b=c".
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The caller's entries go in last and so replace inherited ones of the same name.
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
    // posix_spawn wants null-terminated arrays of mutable char pointers. The pointers are taken
    // only once each string vector is complete, because a growing vector moves its strings and
    // would leave them dangling.
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& s : argvCopy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both files are truncated on opening, so a test that uses one err.txt for several children
    // reads only the latest one's output.
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child c{-1, stderrFile};
    // posix_spawn returns an error number instead of setting errno, and leaves the pid unspecified
    // on failure, hence the reset to -1. args[0] is used as a path, with no search through PATH.
    if (posix_spawn(&c.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return c;
}

// Waits for the child; a child still running after `limit` is killed (a hang, not a slow run).
Finished wait(const Child& c, std::chrono::seconds limit = 60s) {
    Finished f;
    if (c.pid < 0) return f;
    int st = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, which is
    // also when st is filled in.
    if (!test::waitUntil([&] { return waitpid(c.pid, &st, WNOHANG) == c.pid; }, limit)) {
        kill(c.pid, SIGKILL);
        // The killed child still has to be reaped. This call blocks, and st then reports a signal,
        // so the status stays -1.
        waitpid(c.pid, &st, 0);
        ADD_FAILURE() << "child did not end within " << limit.count() << " s";
    }
    // Death by a signal leaves -1, so a test that expects a number also proves that the child
    // exited by itself.
    if (WIFEXITED(st)) f.status = WEXITSTATUS(st);
    // SDL's disk driver announces itself on stderr; those notices are not the program's.
    const auto bytes = test::readBytes(c.stderrFile);
    // Each kept line gets a newline back, even a last one that had none, so counting newlines in
    // err counts lines.
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("CRITICAL: ", 0) != 0) f.err += line + "\n";
    return f;
}

std::map<std::string, std::string> diskDriver(const fs::path& out) {
    return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", out.string()}};
}

// An empty range counts as all zero, so audio that starts at byte 0 or ends with the file passes
// too.
bool allZero(std::vector<uint8_t>::const_iterator b, std::vector<uint8_t>::const_iterator e) {
    return std::all_of(b, e, [](uint8_t x) { return x == 0; });
}

// Where `pcm` starts in what the device received: the device plays silence until the audio comes, so the
// first non-zero byte of each lines them up.
std::optional<std::size_t> audioStart(const std::vector<uint8_t>& device, const std::vector<uint8_t>& pcm) {
    const auto p = std::find_if(pcm.begin(), pcm.end(), [](uint8_t x) { return x != 0; });
    const auto d = std::find_if(device.begin(), device.end(), [](uint8_t x) { return x != 0; });
    // There is no answer when either side is wholly silent, or when the device has fewer leading
    // zeros than the PCM, which would put the start before the file's first byte.
    if (p == pcm.end() || d == device.end() || d - device.begin() < p - pcm.begin()) return std::nullopt;
    // If the PCM opens with 2 zero bytes and the device's first non-zero byte is at 4098, the PCM
    // starts at 4096.
    return static_cast<std::size_t>((d - device.begin()) - (p - pcm.begin()));
}

class SdlPlayback : public ::testing::Test {
protected:
    test::TempDir dir;
    std::vector<std::string> cli(const fs::path& file) { return {SONAVELL_CLI, "play", file.string()}; }
};

TEST_F(SdlPlayback, DeviceReceivesTheDecodedPcmInOrderAtTheFilesOwnFormat) {
    struct Case {
        int rate, channels;
    };
    // The cases differ in both rate and channels, so a device opened at one fixed format could
    // match at most one of them.
    for (Case c : {Case{44100, 2}, Case{22050, 1}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
        const std::string tag = std::to_string(c.rate);
        const fs::path mp3 = test::makeMp3(dir.path(), "tone" + tag + ".mp3", c.rate, c.channels, 0.5);
        const fs::path raw = dir / ("device" + tag + ".raw");

        const Finished f = wait(spawn(cli(mp3), diskDriver(raw), dir / "err.txt"));
        EXPECT_EQ(f.status, 0);
        EXPECT_EQ(f.err, "");

        // The disk driver takes the device format as asked, so any resampling or channel mixing on the way
        // would change these bytes.
        const auto device = test::readBytes(raw);
        const auto pcm = test::decodeAll(mp3);
        const auto start = audioStart(device, pcm);
        ASSERT_TRUE(start) << device.size() << " device bytes";
        // A frame is 2 bytes per channel, 4 in stereo and 2 in mono. A start inside a frame would
        // shift samples or swap channels.
        EXPECT_EQ(*start % (2 * c.channels), 0u);
        // This has to be fatal: the comparisons below step through the device bytes without any
        // bounds check of their own.
        ASSERT_GE(device.size(), *start + pcm.size());
        EXPECT_TRUE(allZero(device.begin(), device.begin() + static_cast<std::ptrdiff_t>(*start)));
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), device.begin() + static_cast<std::ptrdiff_t>(*start)));
        EXPECT_TRUE(allZero(device.begin() + static_cast<std::ptrdiff_t>(*start + pcm.size()), device.end()));
    }
}

TEST_F(SdlPlayback, LineOpensTheDeviceWithTheRequestedRateAndChannels) {
    // Child side: it drives the line directly, and a failed expectation here reaches the parent as
    // a non-zero exit status.
    if (std::getenv(kChildFlag)) {
        ASSERT_TRUE(initSdlAudio().ok());
        SdlAudioLine line;
        ASSERT_TRUE(line.open(PcmFormat::pcm16(22050.0f, 1)).ok());
        EXPECT_EQ(line.obtained().rate, 22050);
        EXPECT_EQ(line.obtained().channels, 1);
        EXPECT_TRUE(line.obtained().s16le);
        line.start();
        EXPECT_TRUE(line.isRunning());
        const auto pcm = test::toBytes(test::sinePcm(22050, 1, 0.1));
        EXPECT_TRUE(line.write(pcm).ok());
        // The parent looks for the whole tone in the device file, so the line is drained before it
        // is stopped.
        line.drain();
        line.stop();
        EXPECT_FALSE(line.isRunning());
        line.close();
        line.close();  // twice is harmless
        return;
    }
    auto env = diskDriver(dir / "device.raw");
    env[kChildFlag] = "1";
    const Finished f = wait(spawn(
        {"/proc/self/exe", "--gtest_filter=SdlPlayback.LineOpensTheDeviceWithTheRequestedRateAndChannels"},
        env, dir / "err.txt", dir / "out.txt"));
    const auto report = test::readBytes(dir / "out.txt");
    EXPECT_EQ(f.status, 0) << f.err << std::string(report.begin(), report.end());
    const auto device = test::readBytes(dir / "device.raw");
    // The tone is generated afresh with the same arguments as in the child branch; change both
    // together.
    const auto pcm = test::toBytes(test::sinePcm(22050, 1, 0.1));
    const auto start = audioStart(device, pcm);
    ASSERT_TRUE(start);
    ASSERT_GE(device.size(), *start + pcm.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), device.begin() + static_cast<std::ptrdiff_t>(*start)));
}

TEST_F(SdlPlayback, InterruptStopsPlaybackEarlyAndCleanly) {
    const fs::path mp3 = test::makeMp3(dir.path(), "long.mp3", 44100, 2, 4.0);
    const fs::path raw = dir / "device.raw";
    const Child child = spawn(cli(mp3), diskDriver(raw), dir / "err.txt");
    // Fatal on purpose: kill() with a pid of -1 would signal every process the user may signal.
    ASSERT_GT(child.pid, 0);
    // Let the audio get going: the device has received some of it.
    (void)test::waitUntil([&] {
        std::error_code ec;
        // 64 KiB is about 0.37 s of 16-bit stereo at 44100 Hz (176400 bytes a second), well short
        // of the 4 s file.
        return fs::exists(raw, ec) && fs::file_size(raw, ec) > 64 * 1024;
    });
    kill(child.pid, SIGINT);
    const Finished f = wait(child);
    // 130 is 128 plus SIGINT's number, 2, given as an exit status; a child killed by the signal
    // would show as -1 here.
    EXPECT_EQ(f.status, 130);
    EXPECT_EQ(f.err, "");

    const auto device = test::readBytes(raw);
    const auto pcm = test::decodeAll(mp3);
    const auto start = audioStart(device, pcm);
    ASSERT_TRUE(start);
    // What was heard is the beginning of the file, and far from all of it.
    const auto heardEnd =
        std::find_if(device.rbegin(), device.rend(), [](uint8_t x) { return x != 0; }).base();
    // heardEnd is one past the last non-zero byte, so silence played after the interrupt is not
    // counted as heard.
    const std::size_t heard = static_cast<std::size_t>(heardEnd - device.begin()) - *start;
    EXPECT_LT(heard, pcm.size() / 2);
    EXPECT_TRUE(std::equal(device.begin() + static_cast<std::ptrdiff_t>(*start), heardEnd, pcm.begin()));
}

TEST_F(SdlPlayback, CommandFailuresGiveOneLineAndAStatus) {
    const fs::path mp3 = test::makeMp3(dir.path(), "tone.mp3", 44100, 2, 0.3);
    const fs::path text = dir / "readme.mp3";
    test::writeBytes(text, {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::map<std::string, std::string> env;
        int status;
        const char* mentions;
    };
    // Each case has a single thing wrong: the driver case, for instance, plays a good MP3, so only
    // opening the audio can fail.
    const Case cases[] = {
        {"missing file", cli(dir / "absent.mp3"), {}, 3, "absent.mp3"},
        {"not audio", cli(text), {}, 3, "readme.mp3"},
        {"no audio driver", cli(mp3), {{"SDL_AUDIODRIVER", "nonexistent"}}, 6, "nonexistent"},
        {"no file named", {SONAVELL_CLI, "play"}, {}, 2, "play: missing FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished f = wait(spawn(c.argv, c.env, dir / "err.txt"), 30s);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
        EXPECT_NE(f.err.find(c.mentions), std::string::npos) << f.err;
    }
}

}  // namespace
}  // namespace sonavell
