/*
 * Streams one MP3 file from a decoder to an audio line, one chunk at a time. Play holds lock_ for
 * the whole playback, so a second call on the same player waits for the first, and it turns
 * exceptions into failures. Stop reaches the loop through stopFlag_, which is never reset: a
 * stopped player plays nothing afterwards.
 */
#include "playback/MyPlayer.h"

#include <algorithm>
#include <exception>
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

MyPlayer::MyPlayer(AudioLineFactory lineFactory) : lineFactory_(std::move(lineFactory)) {}

Status MyPlayer::Play(const std::filesystem::path& file) {
    std::lock_guard guard(lock_);
    try {
        return PlayMP3(file);
    } catch (const std::exception& e) {
        return failed(ErrorKind::Playback, std::string("Playback error: ") + e.what());
    } catch (...) {
        return failed(ErrorKind::Playback, "Playback error: unknown failure");
    }
}

Status MyPlayer::failed(ErrorKind kind, const std::string& description) {
    std::string line = description;
    std::replace(line.begin(), line.end(), '\n', ' ');
    return fail(kind, std::move(line));
}

Status MyPlayer::PlayMP3(const std::filesystem::path& file) {
    auto decoder = MpegDecoder::open(file);
    if (!decoder) {
        std::error_code ec;
        // Checked only after the open failed, to choose the wording. With an error code exists
        // does not throw, and a path it cannot examine counts as missing.
        const bool missing = !std::filesystem::exists(file, ec);
        return failed(ErrorKind::Input,
                      (missing ? "File not found: " : "Unsupported audio file: ") + decoder.error());
    }
    // The decoder already yields the playback format: 16-bit little-endian at the file's rate and channels.
    const PcmFormat format = (*decoder)->pcmFormat();

    auto made = lineFactory_();
    if (!made) return failed(ErrorKind::Playback, "No audio output: " + made.error());
    std::unique_ptr<AudioLine> line = std::move(made.value());
    if (!line) return failed(ErrorKind::Playback, "No audio output: no line for " + format.describe());
    if (Status s = line->open(format); !s)
        return failed(ErrorKind::Playback, "Audio output unavailable: " + s.error());
    // Declared after line, so it closes the line before the line is destroyed.
    LineCloser closer{*line};
    line->start();

    std::vector<uint8_t> buffer(kChunk);
    for (;;) {
        auto got = (*decoder)->read(buffer);
        if (!got) {
            line->stop();
            return failed(ErrorKind::Input, "Read error: " + got.error());
        }
        if (*got == 0) {
            // drain must come first, since stop discards what is still queued.
            line->drain();
            line->stop();
            return {};
        }
        // Tested between read and write, so the chunk just decoded is dropped. At 44100 Hz stereo,
        // 4096 bytes are 1024 frames, about 23 ms.
        if (stopFlag_.load()) {
            if (line->isRunning()) line->stop();
            return {};  // queued audio is dropped with the line
        }
        if (!line->isRunning()) line->start();
        if (Status s = line->write(std::span<const uint8_t>(buffer.data(), *got)); !s) {
            line->stop();
            return failed(ErrorKind::Playback, "Write error: " + s.error());
        }
    }
}

}  // namespace sonavell
