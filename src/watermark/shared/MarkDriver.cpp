/*
 * Runs a marker over a cover and delivers the marked PCM to a memory buffer or a save. runMarker
 * opens the cover, has the marker made for its format, lets it scan the cover first if it wants
 * to, then sets up the target and runs the marking pass. PieceReader cuts the stream into whole
 * frames for both passes, and the marker writes to a MarkSink without knowing which target is
 * behind it. The sink is committed only after the marking pass has succeeded and no cancel is
 * pending.
 */
#include "watermark/shared/MarkDriver.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "watermark/shared/AudioRead.h"

namespace sonavell {

namespace {

Error cancelled() { return Error(ErrorKind::Cancelled, "cancelled"); }

class SaveSink : public MarkSink {
public:
    explicit SaveSink(std::unique_ptr<SaveStream> save) : save_(std::move(save)) {}
    Status write(std::span<const int8_t> pcm) override { return save_->write(pcm); }
    Result<std::int64_t> commit() override { return save_->commit(); }

private:
    std::unique_ptr<SaveStream> save_;
};

// Appends straight to the caller's buffer, which must outlive the sink. A run that fails midway
// leaves there what was written so far, and commit returns the size of the whole buffer, including
// what it held before.
class MemorySink : public MarkSink {
public:
    explicit MemorySink(PcmBytes& out) : out_(out) {}
    Status write(std::span<const int8_t> pcm) override {
        out_.insert(out_.end(), pcm.begin(), pcm.end());
        return {};
    }
    Result<std::int64_t> commit() override { return static_cast<std::int64_t>(out_.size()); }

private:
    PcmBytes& out_;
};

// The first failure to write kept for later (PieceRule::laterWriteErrors); nothing is written after it.
class LaterErrors : public MarkSink {
public:
    LaterErrors(MarkSink* inner, std::optional<Error> first) : inner_(inner), error_(std::move(first)) {}
    Status write(std::span<const int8_t> pcm) override {
        // Reporting success lets the marker run on to its end, so that a failure of its own is
        // returned before the kept write error.
        if (error_) return {};
        if (Status s = inner_->write(pcm); !s) error_ = s.failure();
        return {};
    }
    Result<std::int64_t> commit() override { return inner_->commit(); }
    const std::optional<Error>& error() const { return error_; }

private:
    MarkSink* inner_;
    std::optional<Error> error_;
};

// The cover in pieces as a marker's rule asks for them.
class PieceReader {
public:
    // At least one byte of buffer, because a read into no space would return 0 and look like the
    // end of the cover.
    PieceReader(PcmStream& source, const std::filesystem::path& cover, const PieceRule& rule)
        : source_(source), cover_(cover), rule_(rule), buffer_(std::max<std::size_t>(1, rule.bytes)) {}

    struct Piece {
        // Points into the reader's buffer: a marker may change it in place, but the next call of
        // next() overwrites it.
        std::span<int8_t> bytes;
        bool end = false;  // the cover ends with this piece
    };

    // Returns the whole frames at hand. With frames of 4 bytes and 10 bytes read, the piece has 8
    // and the other 2 open the next one. A piece can be empty without being the last, when a short
    // read completes no frame, so callers test `bytes` and `end` separately.
    Result<Piece> next() {
        // The bytes of a split frame, kept at the end of the last piece, come first.
        if (held_ > 0) std::memmove(buffer_.data(), buffer_.data() + whole_, held_);
        std::size_t filled = held_;
        Piece piece;
        do {
            auto n = source_.read(std::span<uint8_t>(buffer_).subspan(filled));
            if (!n) return failure(n.failure());
            // Bytes read before the end still go out with this last piece, but an incomplete frame
            // stays in held_ and is never handed over.
            if (*n == 0) {
                piece.end = true;
                break;
            }
            filled += *n;
            // When the rule asks for filled pieces, short reads are joined until the buffer is
            // full or the cover ends; otherwise one read makes a piece.
            read_ += static_cast<double>(*n);
        } while (rule_.filled && filled < buffer_.size());
        // A frameBytes of 0 counts as 1, which avoids a division by zero and leaves nothing held.
        const std::size_t frame = std::max<std::size_t>(1, rule_.frameBytes);
        whole_ = filled / frame * frame;
        held_ = filled - whole_;
        piece.bytes = std::span<int8_t>(reinterpret_cast<int8_t*>(buffer_.data()), whole_);
        return piece;
    }
    double bytesRead() const { return read_; }

private:
    // The kind always becomes the rule's own. The error code is passed on only when the message is
    // not rewritten with the file's name.
    Error failure(const Error& e) const {
        if (rule_.nameReadFailure) return Error(rule_.readKind, readFailure(source_, cover_, e).message);
        return Error(rule_.readKind, e.message, e.code);
    }

    PcmStream& source_;
    const std::filesystem::path& cover_;
    PieceRule rule_;
    std::vector<uint8_t> buffer_;
    // held_ bytes wait at offset whole_ until the next call moves them to the front.
    std::size_t whole_ = 0, held_ = 0;
    double read_ = 0.0;
};

Status firstPass(PcmStream& source, const std::filesystem::path& cover, Marker& marker,
                 const TaskControl& control) {
    PieceReader reader(source, cover, marker.rule());
    // The marker may stop the scan before the cover ends; scanned() is called either way and has
    // the last word on the pass.
    while (marker.scanning()) {
        if (control.cancelled()) return cancelled();
        auto piece = reader.next();
        if (!piece) return piece.failure();
        if (!piece->bytes.empty()) marker.scan(piece->bytes);
        if (piece->end) break;
    }
    return marker.scanned();
}

Status markingPass(PcmStream& source, const std::filesystem::path& cover, Marker& marker, MarkSink& sink,
                   const TaskControl& control) {
    const PieceRule rule = marker.rule();
    PieceReader reader(source, cover, rule);
    const auto expected = static_cast<double>(std::max<std::int64_t>(source.expectedBytes(), 0));
    for (;;) {
        if (control.cancelled()) return cancelled();
        // With a markShare of 0.9, half the cover read reports 0.45; the rest is left for the work
        // after this pass. An unknown length reports nothing here.
        if (expected > 0.0) control.report(rule.markShare * std::min(1.0, reader.bytesRead() / expected));
        auto piece = reader.next();
        if (!piece) return piece.failure();
        if (!piece->bytes.empty())
            if (Status s = marker.mark(piece->bytes, sink); !s) return s;
        if (piece->end) break;
    }
    // Called once, after the last piece and before the commit, so the marker can still write to
    // the sink.
    return marker.finish(sink);
}

}  // namespace

Result<std::size_t> MemoryPcmStream::read(std::span<uint8_t> out) {
    // at_ never passes the size, so the subtraction cannot wrap; at the end it gives 0, which
    // readers take as the end of the stream.
    const std::size_t n = std::min(out.size(), pcm_.size() - at_);
    if (n > 0) std::memcpy(out.data(), pcm_.data() + at_, n);
    at_ += n;
    return n;
}

CoverOpener anyAudioCover(const std::filesystem::path& cover, bool forMp3) {
    // The path is captured by value because the opener is called after this function has returned.
    // The flag is ignored: each call opens the file afresh.
    return [cover, forMp3](bool) -> Result<OpenedCover> {
        auto source = openAudioSource(cover, -1, forMp3);
        if (!source) return fail(ErrorKind::Input, source.error());
        auto tags = readMp3Tags(cover);
        if (!tags) return fail(ErrorKind::Input, tags.error());
        return OpenedCover{std::move(*source), std::move(*tags)};
    };
}

MarkedFileCover markedFileCover(const std::filesystem::path& cover, const MarkTarget& target) {
    MarkedFileCover out{anyAudioCover(cover, target.memory || saveFormatOf(target.output) == SaveFormat::Mp3),
                        target};
    // A bit rate the caller chose is kept; only LAME's default gives way to the cover's class.
    if (out.target.bitrate.lameDefault()) out.target.bitrate = keptBitrate(mpegBitrateClassOf(cover));
    return out;
}

Result<MarkRun> runMarker(const std::filesystem::path& cover, const CoverOpener& open,
                          const std::function<Result<Marker*>(const PcmFormat&)>& makeMarker,
                          const MarkTarget& target, const TaskControl& control) {
    auto opened = open(false);
    if (!opened) return opened.failure();
    MarkRun run;
    run.format = opened->stream->format();
    run.tags = std::move(opened->tags);
    auto made = makeMarker(run.format);
    if (!made) return made.failure();
    Marker& marker = **made;
    const PieceRule rule = marker.rule();
    if (marker.scans()) {
        if (Status s = firstPass(*opened->stream, cover, marker, control); !s) return s.failure();
        // The scan has used the stream up, so the marking pass needs a second opening below;
        // without a scan the first stream is still at its start and serves directly.
        opened->stream.reset();
    }

    // The target before the marking pass: a save checks what it can before any file exists.
    std::unique_ptr<MarkSink> sink;
    std::optional<Error> beginError;
    if (target.memory) {
        sink = std::make_unique<MemorySink>(*target.memory);
        run.written = target.bitrate;
    } else {
        ManipulasiMP3 quiet;
        ManipulasiMP3& gateway = target.gateway ? *target.gateway : quiet;
        auto save = gateway.beginSave(run.format, target.output, run.tags, target.hooks, target.files,
                                      target.bitrate, target.encoderThread, target.queueSeconds);
        if (save) {
            run.written = (*save)->bitrate();
            sink = std::make_unique<SaveSink>(std::move(*save));
        } else if (rule.laterWriteErrors) {
            // The sink stays null here. LaterErrors starts out with this error and so never writes
            // to it, and the run returns before the commit.
            beginError = save.failure();
        } else {
            return save.failure();
        }
    }

    if (!opened->stream) {
        auto again = open(true);
        if (!again) return again.failure();
        // The marker was made and the save begun for the first format, so a second opening with
        // another one cannot be used.
        if (!(again->stream->format() == run.format))
            return fail(ErrorKind::Input, cover.string() + ": the file changed while it was being marked");
        opened->stream = std::move(again->stream);
    }
    LaterErrors later(sink.get(), std::move(beginError));
    MarkSink& into = rule.laterWriteErrors ? static_cast<MarkSink&>(later) : *sink;
    if (Status s = markingPass(*opened->stream, cover, marker, into, control); !s) return s.failure();
    if (later.error()) return *later.error();
    // A cancel that came after the last piece was handed over still leaves no file.
    if (control.cancelled()) return cancelled();
    auto committed = sink->commit();
    if (!committed) return committed.failure();
    run.bytes = *committed;
    control.report(1.0);
    return run;
}

}  // namespace sonavell
