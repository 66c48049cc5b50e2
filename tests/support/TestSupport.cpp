/*
 * Generates deterministic PCM, writes and reads it through the codec adapters, runs child
 * processes and polls for conditions. Audio is handled as signed bytes in PcmBytes, while raw
 * files and the decoder deal in unsigned bytes, so toBytes and toPcm bridge the two without
 * changing a bit. Errors that the codec adapters return as values are turned into
 * std::runtime_error here, so a test needs no checks of its own.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>

#include "codec/LameEncoder.h"
#include "codec/MpegDecoder.h"
#include "codec/WaveFile.h"

namespace sonavell::test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // The counter separates folders within one process, the process id separates test binaries
    // running at the same time, and the random part makes a clash with a leftover folder unlikely.
    path_ = std::filesystem::temp_directory_path() /
            ("sonavell-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(rd() % 1000000));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // failure is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here as well, since writing to a failed stream leaves it failed.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<uint8_t> readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

std::size_t frameCount(int rate, double seconds) {
    // Rounding matters because the product can fall just under a whole number: 0.29 * 100 is
    // 28.999... in doubles and must give 29, not 28.
    return static_cast<std::size_t>(std::llround(seconds * rate));
}

// `index` counts samples across all channels, not bytes or frames: sample 3 fills bytes 6 and 7.
// The buffer must already be large enough.
void putSample(PcmBytes& pcm, std::size_t index, int value) {
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(value));
    pcm[2 * index] = static_cast<int8_t>(v & 0xFF);
    pcm[2 * index + 1] = static_cast<int8_t>(v >> 8);
}

// Scales by 32767, so 1.0 gives 32767 and -1.0 gives -32767; louder input is clipped rather than
// wrapped, -1.2 ending at -32768.
int toSample(double x) { return static_cast<int>(std::clamp(std::lround(x * 32767.0), -32768L, 32767L)); }

}  // namespace

PcmBytes sinePcm(int rate, int channels, double seconds, double freq, double amplitude) {
    const std::size_t frames = frameCount(rate, seconds);
    PcmBytes pcm(frames * 2 * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        // Time is computed from the frame index instead of being summed up, so rounding errors
        // don't build up over long signals.
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            const double f = c == 0 ? freq : freq * 1.5;
            putSample(pcm, i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c),
                      toSample(amplitude * std::sin(2.0 * std::numbers::pi * f * t)));
        }
    }
    return pcm;
}

PcmBytes noisePcm(int rate, int channels, double seconds, double amplitude, uint32_t seed) {
    const std::size_t count = frameCount(rate, seconds) * static_cast<std::size_t>(channels);
    PcmBytes pcm(count * 2);
    std::mt19937 gen(seed);  // mt19937's output sequence is fixed by the standard
    for (std::size_t i = 0; i < count; ++i) {
        // Maps the full 32-bit range onto -1 to 1 with both ends included: 0 gives -1 and
        // 4294967295 gives 1. One draw is used per sample, so the channels get different noise.
        const double u = static_cast<double>(gen()) / 4294967295.0 * 2.0 - 1.0;
        putSample(pcm, i, toSample(amplitude * u));
    }
    return pcm;
}

void writeMp3(const std::filesystem::path& file, const PcmBytes& pcm, int rate, int channels) {
    auto encoder = LameEncoder::create(rate, channels);
    if (!encoder) throw std::runtime_error(encoder.error());
    auto written = (*encoder)->writeFile(file, pcm);
    if (!written) throw std::runtime_error(written.error());
}

void writeWav(const std::filesystem::path& file, const PcmBytes& pcm, int rate, int channels) {
    if (Status s = writeWaveFile(file, pcm, rate, channels); !s) throw std::runtime_error(s.error());
}

std::filesystem::path makeMp3(const std::filesystem::path& dir, const std::string& name, int rate,
                              int channels, double seconds) {
    const std::filesystem::path file = dir / name;
    writeMp3(file, sinePcm(rate, channels, seconds), rate, channels);
    return file;
}

// Throws std::out_of_range through at() when the sample lies past the end. The casts to uint8_t
// stop a negative low byte from spreading its sign into the high byte: bytes FE FF combine to
// 0xFFFE, which is -2.
int16_t sampleAt(const PcmBytes& pcm, int channels, std::size_t frame, int channel) {
    const std::size_t i =
        2 * (frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel));
    return static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint8_t>(pcm.at(i)) | static_cast<uint8_t>(pcm.at(i + 1)) << 8));
}

std::vector<uint8_t> toBytes(std::span<const int8_t> pcm) {
    const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
    return std::vector<uint8_t>(p, p + pcm.size());
}

PcmBytes toPcm(std::span<const uint8_t> bytes) {
    const auto* p = reinterpret_cast<const int8_t*>(bytes.data());
    return PcmBytes(p, p + bytes.size());
}

// The encoded file stays in `dir` until that folder is removed, so a reused name refers to the
// same path.
PcmBytes throughMp3(const TempDir& dir, const std::string& name, const PcmBytes& pcm, int rate,
                    int channels) {
    writeMp3(dir / name, pcm, rate, channels);
    return toPcm(decodeAll(dir / name));
}

// Output goes to files in a temporary folder rather than pipes, so a child that writes a lot can't
// block on a full pipe while this function waits for it. The folder disappears on return, after
// both files have been copied into the result.
ProcessResult runProcess(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                         const std::filesystem::path& stdinFrom) {
    TempDir capture;
    const std::string outFile = (capture / "out").string();
    const std::string errFile = (capture / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in =
        stdinFrom.empty() ? std::string("/dev/null") : std::filesystem::absolute(stdinFrom).string();
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so the folder changes after the three streams
    // are open. With an empty `cwd` the child keeps the parent's folder.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    // The pointers borrow the strings in `args`, which outlive the spawn call; the list must end
    // with a null pointer.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno. The actions are destroyed
    // before that result is tested, so they are released on failure too.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args.at(0));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal handled by this process can interrupt the wait; the child is still there, so
        // the wait is repeated.
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    ProcessResult r;
    // An exit with code 3 gives status 3 and signal 0; a child ended by signal 9 gives status -1
    // and signal 9.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const auto out = readBytes(outFile);
    const auto err = readBytes(errFile);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

std::vector<uint8_t> decodeAll(const std::filesystem::path& file) {
    auto dec = MpegDecoder::open(file);
    if (!dec) throw std::runtime_error(dec.error());
    std::vector<uint8_t> all, buf(10000);
    for (;;) {
        auto n = (*dec)->read(buf);
        if (!n) throw std::runtime_error(n.error());
        if (*n == 0) return all;
        // A read may fill just part of the buffer, so only the first n bytes are appended; 0 bytes
        // marks the end of the audio.
        all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// timeout. The deadline is looked at between polls, which means a slow `done` or `between` can
// overrun it.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void()>& between) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (between) {
            // A given `between` replaces the sleep, so one that returns at once makes this a busy
            // loop.
            between();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return true;
}

}  // namespace sonavell::test
