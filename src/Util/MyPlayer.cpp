#include "Util/MyPlayer.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <system_error>
#include <vector>

#include "codec/MpegDecoder.h"

namespace sonavell {
namespace {

// Closes the line on every way out of the streaming loop; each path first stops or drains it as it needs.
struct LineCloser {
    AudioLine& line;
    ~LineCloser() { line.close(); }
};

}  // namespace

MyPlayer::MyPlayer(AudioLineFactory lineFactory, std::ostream* err)
    : lineFactory_(std::move(lineFactory)), err_(err ? *err : std::cerr) {}

Status MyPlayer::Play(const std::filesystem::path& file) {
    std::lock_guard guard(lock_);
    lastFailure_.store(Failure::none);
    try {
        return PlayMP3(file);
    } catch (const std::exception& e) {
        return failed(Failure::output, std::string("Playback error: ") + e.what());
    } catch (...) {
        return failed(Failure::output, "Playback error: unknown failure");
    }
}

Status MyPlayer::failed(Failure kind, const std::string& description) {
    lastFailure_.store(kind);
    std::string line = description;
    std::replace(line.begin(), line.end(), '\n', ' ');
    try {
        err_ << line << std::endl;
    } catch (...) {
        // the description is lost, but Play still returns it
    }
    return fail(std::move(line));
}

Status MyPlayer::PlayMP3(const std::filesystem::path& file) {
    auto decoder = MpegDecoder::open(file);
    if (!decoder) {
        std::error_code ec;
        const bool missing = !std::filesystem::exists(file, ec);
        return failed(Failure::file, (missing ? "File not found: " : "Unsupported audio file: ") + decoder.error());
    }
    // The decoder already yields the playback format: 16-bit little-endian at the file's rate and channels.
    const PcmFormat format = (*decoder)->pcmFormat();

    auto made = lineFactory_();
    if (!made) return failed(Failure::output, "No audio output: " + made.error());
    std::unique_ptr<AudioLine> line = std::move(made.value());
    if (!line) return failed(Failure::output, "No audio output: no line for " + format.describe());
    if (Status s = line->open(format); !s) return failed(Failure::output, "Audio output unavailable: " + s.error());
    LineCloser closer{*line};
    line->start();

    std::vector<uint8_t> buffer(kChunk);
    for (;;) {
        auto got = (*decoder)->read(buffer);
        if (!got) {
            line->stop();
            return failed(Failure::file, "Read error: " + got.error());
        }
        if (*got == 0) {
            line->drain();
            line->stop();
            return {};
        }
        if (stopFlag_.load()) {
            if (line->isRunning()) line->stop();
            return {};  // queued audio is dropped with the line
        }
        if (!line->isRunning()) line->start();
        if (Status s = line->write(std::span<const uint8_t>(buffer.data(), *got)); !s) {
            line->stop();
            return failed(Failure::output, "Write error: " + s.error());
        }
    }
}

}  // namespace sonavell
