// sonavell-cli decode and info.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "Util/ManipulasiMP3.h"
#include "codec/WaveFile.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(CliDecodeInfo, DecodeWritesTheDecodedPcmAsAWaveFile) {
    TempDir dir;
    const fs::path mp3 = test::makeMp3(dir.path(), "tone.mp3", 22050, 2, 0.5);
    const auto r = test::runProcess({SONAVELL_CLI, "decode", mp3.string(), (dir / "tone.wav").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The decoded path is a diagnostic line; nothing goes to stdout.
    EXPECT_EQ(r.err, fs::canonical(mp3).string() + "\n");
    EXPECT_EQ(r.out, "");

    ManipulasiMP3 m;
    auto decoded = m.BacaMP32(mp3);
    auto fromWave = m.BacaMP32(dir / "tone.wav");  // the WAVE reader takes over for a RIFF file
    ASSERT_TRUE(decoded.ok() && fromWave.ok());
    EXPECT_EQ(*fromWave, *decoded);
    EXPECT_EQ(*m.getAudioFormat(), PcmFormat::pcm16(22050.0f, 2));
}

TEST(CliDecodeInfo, InfoPrintsTheFormatAndTheByteCount) {
    TempDir dir;
    const fs::path mp3 = test::makeMp3(dir.path(), "mono.mp3", 44100, 1, 0.5);
    ManipulasiMP3 m;
    auto decoded = m.BacaMP32(mp3);
    ASSERT_TRUE(decoded.ok());
    const auto r = test::runProcess({SONAVELL_CLI, "info", mp3.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, fs::canonical(mp3).string() + "\n");
    EXPECT_EQ(r.out, std::string("encoding: PCM_SIGNED\nsample rate: 44100.0 Hz\nsample size: 16 bits\nchannels: 1\n"
                         "frame size: 2 bytes\nframe rate: 44100.0 frames/s\nbyte order: little-endian\n"
                         "PCM bytes: ") + std::to_string(decoded->size()) +
                         "\n"
                         // half a second is too short for even one robust frame
                         "robust capacity (gentle): 0 bytes\nrobust capacity (normal): 0 bytes\n"
                         "robust capacity (dense): 0 bytes\n");
}

TEST(CliDecodeInfo, FailuresExitNonZeroWithOneLineAndNoOutputFile) {
    TempDir dir;
    const fs::path mp3 = test::makeMp3(dir.path(), "tone.mp3", 44100, 2, 0.2);
    test::writeBytes(dir / "notes.mp3", {'h', 'e', 'l', 'l', 'o', '\n'});
    fs::create_directories(dir / "out");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string mentions;
    };
    const Case cases[] = {
        {"missing input", {"decode", (dir / "none.mp3").string(), (dir / "out" / "a.wav").string()}, 3, "none.mp3"},
        {"not audio", {"decode", (dir / "notes.mp3").string(), (dir / "out" / "b.wav").string()}, 3,
         "notes.mp3: not an MPEG audio file"},
        {"output folder missing", {"decode", mp3.string(), (dir / "gone" / "c.wav").string()}, 5, "gone"},
        {"output is a folder", {"decode", mp3.string(), (dir / "out").string()}, 5, "out"},
        {"info of not audio", {"info", (dir / "notes.mp3").string()}, 3, "notes.mp3"},
        {"decode without output", {"decode", mp3.string()}, 2, "decode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{SONAVELL_CLI};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = test::runProcess(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

}  // namespace
}  // namespace sonavell
