#pragma once
// Every mode's marking in one shape: a Marker takes the cover's PCM piece by piece and passes the marked PCM
// on, and one driver runs it from the cover's PcmStream into a sink, a save of the marked file or memory.
// What a mode needs of the reading (piece size, filled pieces, how a read failure is said, the share of
// the progress) is data the marker gives the driver.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "audio/ManipulasiMP3.h"
#include "base/PcmFormat.h"
#include "base/Result.h"
#include "base/TaskControl.h"
#include "codec/Mp3Tags.h"

namespace sonavell {

// Where the marked PCM goes.
class MarkSink {
public:
    virtual ~MarkSink() = default;
    virtual Status write(std::span<const int8_t> pcm) = 0;
    // The end of the marked PCM: the MP3 bytes a save wrote, the PCM bytes memory holds.
    virtual Result<std::int64_t> commit() = 0;
};

// How the driver reads the cover for a marker.
struct PieceRule {
    std::size_t bytes = 64 * 1024;  // PCM bytes read at a time
    std::size_t frameBytes = 1;     // a piece holds whole frames; a frame split by a read waits for the next
    bool filled = false;            // every piece but the last is read to its full size
    ErrorKind readKind = ErrorKind::Input;  // a failed read of the cover
    bool nameReadFailure = true;            // a decoder's failure gets the cover's name (readFailure)
    double markShare = 1.0;                 // the progress share of reading and marking; the rest is commit's
    // A failure to write is told only once the whole cover is read and marked, so that a failure to read it
    // or a refusal found at its end is the one told.
    bool laterWriteErrors = false;
};

class Marker {
public:
    virtual ~Marker() = default;
    virtual PieceRule rule() const = 0;

    // A first pass over the cover before any file exists, for a fit only the whole walk tells; the driver
    // reads pieces while scanning() and ends it with scanned(). None by default.
    virtual bool scans() const { return false; }
    virtual bool scanning() const { return false; }
    virtual void scan(std::span<int8_t> /*piece*/) {}
    virtual Status scanned() { return {}; }

    // The next piece of the cover (PieceRule); the marked PCM that is ready goes to `sink`, now or later
    // (a marker may look ahead or emit with a latency).
    virtual Status mark(std::span<int8_t> piece, MarkSink& sink) = 0;
    // After the last piece: the rest is marked and written. The error's kind is the mode's.
    virtual Status finish(MarkSink& sink) = 0;
};

// A cover opened for marking, with the tags its marked file gets.
struct OpenedCover {
    std::unique_ptr<PcmStream> stream;
    Mp3Tags tags;
};
// Opens the cover: `again` for the pass after a first one.
using CoverOpener = std::function<Result<OpenedCover>(bool again)>;

// A cover that any audio file may be (openAudioSource, at a rate MP3 takes when `forMp3`), with its tags;
// a failure to open either is the cover's (kind Input).
CoverOpener anyAudioCover(const std::filesystem::path& cover, bool forMp3);

// Where a marking goes: a save through the gateway (its console lines on the gateway's console), or the
// marked PCM into `memory` (nothing written, no console line).
struct MarkTarget {
    PcmBytes* memory = nullptr;
    std::string output;
    SaveFiles files = SaveFiles::Mp3Only;
    LameBitrate bitrate;
    EncoderThread encoderThread = EncoderThread::Own;
    double queueSeconds = 0.0;
    SaveHooks hooks;                   // tests: faults in the encoder stage
    ManipulasiMP3* gateway = nullptr;  // the save's; a quiet one when null
};

// What the driver did besides the marking: the format and tags of the cover, the bytes written.
struct MarkRun {
    PcmFormat format;
    Mp3Tags tags;
    LameBitrate written;  // the save's bit rate; the target's in memory
    std::int64_t bytes = 0;
};

// Opens the cover, runs the marker's first pass (then opens the cover again: it must not have changed),
// begins the target, marks the cover into it and commits. `makeMarker` prepares the marker for the cover's
// format. A failure or a cancel at any point leaves neither file nor temporary file. Errors: the opener's,
// the marker's, the read's (PieceRule), the save's, Cancelled.
Result<MarkRun> runMarker(const std::filesystem::path& cover, const CoverOpener& open,
                          const std::function<Result<Marker*>(const PcmFormat&)>& makeMarker,
                          const MarkTarget& target, const TaskControl& control = {});

// A cover a mode marks into a file of its own (robust, blind): opened at a rate MP3 takes when the marked
// file is an MP3 (memory: the window saves one), and the target keeping the cover's bit-rate class unless
// the user chose another.
struct MarkedFileCover {
    CoverOpener open;
    MarkTarget target;
};
MarkedFileCover markedFileCover(const std::filesystem::path& cover, const MarkTarget& target);

// The outcome of a mode whose mark lives in the marked file alone (robust, blind): the marker's report, the
// cover's shape, the bit rate and the bytes written (none in memory); the cover's tags go to `tags`.
template <class Outcome, class Report>
Outcome markedFileOutcome(MarkRun& run, const Report& report, const MarkTarget& target, Mp3Tags* tags) {
    Outcome out;
    out.report = report;
    out.rate = static_cast<int>(run.format.sampleRate);
    out.channels = run.format.channels;
    out.written = run.written;
    out.mp3Bytes = target.memory ? 0 : run.bytes;
    if (tags) *tags = std::move(run.tags);
    return out;
}

// A PcmStream over PCM in memory, for marking audio already decoded.
class MemoryPcmStream : public PcmStream {
public:
    MemoryPcmStream(std::span<const int8_t> pcm, const PcmFormat& format) : pcm_(pcm), format_(format) {}
    PcmFormat format() const override { return format_; }
    std::int64_t expectedBytes() const override { return static_cast<std::int64_t>(pcm_.size()); }
    Result<std::size_t> read(std::span<uint8_t> out) override;
    bool decodes() const override { return false; }

private:
    std::span<const int8_t> pcm_;
    PcmFormat format_;
    std::size_t at_ = 0;
};

}  // namespace sonavell
