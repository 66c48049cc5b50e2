#pragma once
// Test helpers shared by the core and window tests.
//
// Generated audio (deterministic: the same arguments give the same bytes on every run):
//   PcmBytes sinePcm(int rate, int channels, double seconds, double freq = 440.0, double amplitude = 0.5);
//   PcmBytes noisePcm(int rate, int channels, double seconds, double amplitude, uint32_t seed);
//   void writeMp3(const std::filesystem::path& file, const PcmBytes& pcm, int rate, int channels);
//   void writeWav(const std::filesystem::path& file, const PcmBytes& pcm, int rate, int channels);
//   std::filesystem::path makeMp3(const std::filesystem::path& dir, const std::string& name,
//                                 int rate, int channels, double seconds);
//   ProcessResult runProcess(const std::vector<std::string>& args, cwd = {});   // e.g. {SONAVELL_CLI,
//   "info", f}
// The writers go through the project's own LAME and WAVE adapters and throw std::runtime_error on failure
// (GoogleTest reports it as a failed test).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/ConsoleSink.h"
#include "base/PcmFormat.h"

namespace sonavell::test {

// A console that keeps its lines: `out` what the windows print on stdout, `err` on stderr.
struct RecordedConsole final : ConsoleSink {
    std::vector<std::string> out;
    std::vector<std::string> err;
    void line(const std::string& text) override { out.push_back(text); }
    void errorLine(const std::string& text) override { err.push_back(text); }
    // The console lines, each ended by a newline.
    std::string text() const {
        std::string all;
        for (const auto& l : out) all += l + "\n";
        return all;
    }
    void clear() {
        out.clear();
        err.clear();
    }
};

// Polls `done` until it holds or `timeout` passes; `between` runs between polls (by default a 10 ms sleep;
// a window test lets the event loop run there instead, see gui/GuiWait.h). True when `done` held.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(60),
               const std::function<void()>& between = {});

// A fresh empty folder under the system temp folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void writeBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::filesystem::path& file);

// Interleaved 16-bit little-endian PCM of round(seconds * rate) frames. Channel 0 holds a sine of `freq` Hz
// with peak `amplitude` (fraction of full scale, 0..1); channel 1, when present, the same at 1.5 x freq so
// the two channels differ.
PcmBytes sinePcm(int rate, int channels, double seconds, double freq = 440.0, double amplitude = 0.5);

// Uniform white noise with peak `amplitude` (fraction of full scale), from a fixed generator seeded by
// `seed` (independent of the standard library's distributions).
PcmBytes noisePcm(int rate, int channels, double seconds, double amplitude, uint32_t seed);

// Encodes `pcm` with the project's LAME adapter (quality 5, LAME defaults) into `file`.
void writeMp3(const std::filesystem::path& file, const PcmBytes& pcm, int rate, int channels);

// Writes `pcm` unchanged as a 16-bit RIFF WAVE file.
void writeWav(const std::filesystem::path& file, const PcmBytes& pcm, int rate, int channels);

// dir/name: an MP3 of a 440 Hz sine (amplitude 0.5) of the given length. Returns the path.
std::filesystem::path makeMp3(const std::filesystem::path& dir, const std::string& name, int rate,
                              int channels, double seconds);

// The 16-bit sample at frame `frame`, channel `channel` of interleaved little-endian PCM.
int16_t sampleAt(const PcmBytes& pcm, int channels, std::size_t frame, int channel);

// The same bytes viewed unsigned / signed.
std::vector<uint8_t> toBytes(std::span<const int8_t> pcm);

// Every PCM byte of an MPEG file through our decoder, read in pieces as a player reads it; throws on error.
std::vector<uint8_t> decodeAll(const std::filesystem::path& file);
PcmBytes toPcm(std::span<const uint8_t> bytes);
// Encodes with our LAME adapter into dir/name and decodes that file again with our decoder.
PcmBytes throughMp3(const TempDir& dir, const std::string& name, const PcmBytes& pcm, int rate, int channels);

// A finished child process: its exit status (-1 when it did not exit normally), the signal that ended it
// (0 when none) and everything it wrote.
struct ProcessResult {
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
};
// Runs args[0] (a path) with the given arguments, stdout and stderr captured; waits for it. With `cwd`, the
// child starts in that folder; its stdin is `stdinFrom`, or empty.
ProcessResult runProcess(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
                         const std::filesystem::path& stdinFrom = {});

}  // namespace sonavell::test
