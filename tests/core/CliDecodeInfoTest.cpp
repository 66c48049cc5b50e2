// sonavell-cli decode and info.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ManipulasiMP3.h"
#include "codec/WaveFile.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs the decode and info commands as child processes and checks their output against what
// ManipulasiMP3 decodes from the same file inside the test. The decode test reads the written WAVE
// file back and expects the same samples; the info test compares the whole printed text. The last
// test feeds the same junk once by name and once through standard input and expects the two error
// messages to differ just in the name.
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
    // Both results must hold a value before they are dereferenced below.
    ASSERT_TRUE(decoded.ok() && fromWave.ok());
    // WAVE stores the samples without loss, so the bytes must be equal, not merely close.
    EXPECT_EQ(*fromWave, *decoded);
    EXPECT_EQ(*m.getAudioFormat(), PcmFormat::pcm16(22050.0f, 2));
}

TEST(CliDecodeInfo, InfoPrintsTheFormatAndTheByteCount) {
    TempDir dir;
    // Mono at 16 bits gives the 2-byte frame expected in the text below.
    const fs::path mp3 = test::makeMp3(dir.path(), "mono.mp3", 44100, 1, 0.5);
    ManipulasiMP3 m;
    auto decoded = m.BacaMP32(mp3);
    ASSERT_TRUE(decoded.ok());
    const auto r = test::runProcess({SONAVELL_CLI, "info", mp3.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, fs::canonical(mp3).string() + "\n");
    // The whole text is compared, so a new, moved or reworded line in info needs a change here.
    // The byte count comes from the decoder: half a second is 22050 samples, which is no whole
    // number of 1152-sample MP3 frames, so it cannot be worked out from the duration alone.
    EXPECT_EQ(r.out,
              std::string("encoding: PCM_SIGNED\nsample rate: 44100.0 Hz\nsample size: 16 bits\nchannels: 1\n"
                          "frame size: 2 bytes\nframe rate: 44100.0 frames/s\nbyte order: little-endian\n"
                          "PCM bytes: ") +
                  std::to_string(decoded->size()) +
                  "\n"
                  // half a second is too short for even one robust frame
                  "robust capacity (gentle): 0 bytes\nrobust capacity (normal): 0 bytes\n"
                  "robust capacity (dense): 0 bytes\n"
                  "robust shortest excerpt (gentle): any 6 s carries a 1-byte payload, 0.56 s more per byte\n"
                  "robust shortest excerpt (normal): any 6 s carries a 1-byte payload, 0.56 s more per byte\n"
                  "robust shortest excerpt (dense): any 4 s carries a 1-byte payload, 0.14 s more per byte\n"
                  // and for one blind block
                  "blind capacity: 0 bytes (a 11.89 s block, repeated; an excerpt of 11.91 s carries one)\n"
                  "read as: mp3 in mp3\n");
}

// Not audio on standard input: the one error line names "-", as for a file its name.
TEST(CliDecodeInfo, AnErrorAboutStandardInputNamesIt) {
    TempDir dir;
    const fs::path junk = dir / "junk.mp3";
    // A run of one letter has neither a RIFF header nor the 0xFF byte that starts an MP3 frame.
    test::writeBytes(junk, std::vector<uint8_t>(3000, 'x'));
    for (const auto& args :
         {std::vector<std::string>{"info", "@"}, std::vector<std::string>{"info", "--json", "@"},
          std::vector<std::string>{"decode", "@", (dir / "o.wav").string()}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // "@" in the argument lists marks the input's place. It becomes the file's name in one run
        // and "-" in the other, so both runs have otherwise equal arguments.
        const auto run = [&](const std::string& in, const fs::path& stdinFrom) {
            std::vector<std::string> all{SONAVELL_CLI};
            for (const std::string& a : args) all.push_back(a == "@" ? in : a);
            return test::runProcess(all, {}, stdinFrom);
        };
        const auto file = run(junk.string(), {});
        const auto piped = run("-", junk);
        EXPECT_EQ(file.status, 3) << file.err;
        EXPECT_EQ(piped.status, 3) << piped.err;
        // Builds the expected message from the file's own: the part from ": not " on is kept and
        // the name before it becomes "-". If that part were absent, substr would throw and the
        // test would fail.
        EXPECT_EQ(piped.err, "sonavell-cli: -" + file.err.substr(file.err.find(": not ")));
    }
}

}  // namespace
}  // namespace sonavell
