/*
 * Checks an embedding request and carries it out by one of two routes. embedFile goes from cover
 * to saved file in one call, while markAudio marks into memory and saveMarked writes the result
 * later, at a name chosen in between. embedFile and markAudio look the mode up with modeRow and
 * call the function its row holds, with the progress wrapped by monotone. The route through memory
 * keeps its state in MarkedAudio: samples, format, tags, report, and the companion flag, by which
 * saveMarked picks the file name, the check against the cover and the files to write.
 */
#include "watermark/WatermarkTask.h"

#include <algorithm>
#include <memory>

#include "Modes.h"
#include "audio/ManipulasiMP3.h"
#include "base/FileHandle.h"
#include "watermark/blind/BlindTask.h"
#include "watermark/echo/EchoStream.h"
#include "watermark/robust/RobustTask.h"
#include "watermark/shared/AudioRead.h"
#include "watermark/shared/MarkDriver.h"

namespace sonavell {

// Completed here because WatermarkTypes.h only declares it: MarkedAudio can hold a shared_ptr to
// the incomplete type, so Mp3Tags stays out of what a front end has to include.
struct CoverTags {
    Mp3Tags tags;
};

namespace fs = std::filesystem;

namespace {

// Progress never goes back, whatever the estimates of the steps: a decoder's length is only an estimate.
TaskControl monotone(const TaskControl& control) {
    TaskControl m = control;
    // Without a progress callback the copy is left as it is. The last value sits behind a
    // shared_ptr so that copies of the callback share one maximum. It starts at -1 so that a first
    // report of 0.0 still gets through.
    if (control.progress)
        m.progress = [inner = control.progress, last = std::make_shared<double>(-1.0)](double f) {
            f = std::clamp(f, 0.0, 1.0);
            // Equal values are dropped as well as lower ones: reports of 0.2, 0.5, 0.4, 0.5, 0.6
            // reach the caller as 0.2, 0.5, 0.6.
            if (f <= *last) return;
            *last = f;
            inner(f);
        };
    return m;
}

// The output names the marked MP3 itself, as given or with the ".mp3" the rule adds: a folder is refused
// rather than taken as a place to put a file in, or as the stem of "FOLDER.mp3" beside it.
Status checkNotFolder(const std::string& given, const std::string& named) {
    std::error_code ec;
    // Both names are tried, since for "out" the folder may be "out" itself or "out.mp3". A path
    // that does not exist is no folder and passes, its error code ignored.
    for (const std::string& p : {given, named}) {
        if (fs::is_directory(p, ec))
            return fail(ErrorKind::Output, p + ": is a folder; the output names the marked MP3 file (" +
                                               (fs::path(p) / "marked.mp3").string() + ", say)");
    }
    return {};
}

// The cover's size through the one opener: a FIFO or device is refused before anything waits on it.
Result<std::int64_t> coverSizeOf(const fs::path& cover, const std::string& name) {
    auto opened = openForReading(cover);
    if (!opened) {
        std::string why = opened.error();
        // The opener's message starts with the path it was given; that prefix is exchanged for the
        // name the user typed. An empty name, or a message that starts otherwise, leaves the text
        // alone.
        if (!name.empty() && why.starts_with(cover.string())) why.replace(0, cover.string().size(), name);
        return fail(ErrorKind::Input, why);
    }
    return static_cast<std::int64_t>(opened->info.st_size);
}

}  // namespace

std::string WatermarkReport::bitrateText() const {
    // mode() comes from the alternative held in `outcome`, so that must be set before this is
    // called. Byte-echo skips the switch and always gets a bit rate, and so does an output whose
    // format is Mp3.
    if (mode() != WatermarkMode::ByteEcho) {
        switch (saveFormatOf(output)) {
            case SaveFormat::Wave:
                return "lossless WAVE";
            case SaveFormat::Flac:
                return "lossless FLAC";
            case SaveFormat::Mp3:
                break;
        }
    }
    return describeBitrate(written, rate, channels);
}

namespace {

Status checkOutput(const std::string& output, const fs::path& cover, SaveFiles files) {
    if (Status s = checkNotFolder(output, output); !s) return s;
    // The marked file alone and the MP3 with its companion have different checks against the
    // cover. Whatever kind the check returns, the error leaves here as Output.
    if (Status s = files == SaveFiles::Mp3Only ? checkMarkedNotCover(output, cover)
                                               : checkNotOverCover(output, cover);
        !s)
        return fail(ErrorKind::Output, s.error());
    return {};
}

// Robust and blind mode's checks before the watermark is read: the output a file, the cover audio, and the
// marked file never the cover itself.
Status checkMarkedAlone(const EmbedRequest& r, const std::string& output) {
    // The folder check comes first as it needs no audio; the probe then has to accept the cover
    // before the two paths are compared. `output` is the name already completed by the caller,
    // r.output the one the user gave.
    if (Status s = checkNotFolder(r.output, output); !s) return s;
    if (Status s = ManipulasiMP3::probeAnyAudio(r.cover); !s)
        return Error(ErrorKind::Input, s.error(), s.failure().code);
    return checkMarkedNotCover(output, r.cover);
}

// The figures every mode's report has, from its outcome.
template <class Outcome>
void fillFrom(WatermarkReport& out, const Outcome& outcome) {
    out.written = outcome.written;
    out.rate = outcome.rate;
    out.channels = outcome.channels;
    // Assigning to the variant also selects its alternative, and that is what
    // WatermarkReport::mode() answers from.
    out.outcome = outcome;
}

}  // namespace

// Checks run in the order cover, watermark, output, and the first to fail decides the message.
// Nothing is encoded until all have passed, and the cover's size is needed early because the
// capacity for the watermark is worked out from it.
Result<WatermarkReport> embedEcho(const EmbedRequest& r, ConsoleSink* console, const TaskControl& control,
                                  EmbedRefusal* refusal) {
    WatermarkReport out;
    out.output = markedFileName(r.output).string();
    std::error_code ec;
    const fs::file_status coverStatus = fs::status(r.cover, ec);
    if (!fs::exists(coverStatus)) return fail(ErrorKind::Input, r.coverName + ": no such file");
    if (fs::is_directory(coverStatus))
        return fail(ErrorKind::Input, r.coverName + ": is a folder, not an MP3 file");
    auto coverSize = coverSizeOf(r.cover, r.coverName);
    if (!coverSize) return coverSize.failure();
    // A cover that is not audio, or is cut before its first frame, is reported as such, not as a cover too
    // small for the watermark.
    if (Status s = ManipulasiMP3::probe(r.cover); !s)
        return Error(ErrorKind::Input, s.error(), s.failure().code);
    if (Status s = checkWatermarkName(r.watermark); !s) return s.failure();
    auto payload = loadPayload(r.watermark, *coverSize);
    if (!payload) {
        // Runs only after loadPayload has failed, to tell "too large" from its other failures.
        // `refusal` is filled only when the file's size can be read and exceeds the capacity, so a
        // caller can take a filled one as a refusal for size.
        const auto size = static_cast<std::int64_t>(fs::file_size(r.watermark, ec));
        const std::int64_t capacity = watermarkCapacity(*coverSize);
        if (refusal && !ec && size > capacity) *refusal = {size, capacity};
        return payload.failure();
    }
    if (Status s = checkNotFolder(r.output, out.output); !s) return s.failure();
    if (Status s = checkNotOverCover(out.output, r.cover); !s) return s.failure();

    ManipulasiMP3 mp3(console);
    out.companion = companionOf(out.output);
    // Noted before the marking starts, since afterwards a companion left by an earlier run could
    // not be told from one made by this run.
    const bool companionExisted = fs::exists(out.companion, ec);
    // Streaming: memory stays flat however long the cover is, and LAME encodes beside the decoding.
    MarkTarget target;
    target.output = out.output;
    target.files = SaveFiles::Mp3AndCompanion;
    target.bitrate = r.bitrate;
    target.gateway = &mp3;
    auto outcome = echoMarkCover(mp3, r.cover, payload->bytes, r.echo.alpha, r.echo.delayMicros, target,
                                 StreamOptions{}.pieceBytes, control);
    if (!outcome) {
        // After an output error a companion that was not there before is removed; one that already
        // existed is never deleted here.
        if (outcome.kind() == ErrorKind::Output && !companionExisted) fs::remove(out.companion, ec);
        return outcome.failure();
    }
    // The payload is moved only now because echoMarkCover reads its bytes in place.
    out.payload = std::move(*payload);
    out.outcome = *outcome;
    // Byte-echo reports the bit rate as requested, while robust and blind mode take over the one
    // in their outcome (fillFrom).
    out.written = r.bitrate;
    out.rate = static_cast<int>(outcome->format.sampleRate);
    out.channels = outcome->format.channels;
    return out;
}

namespace {

// The watermark given in place, or read from its file.
Result<TypedPayload> payloadOf(const EmbedRequest& r) {
    // A given payload wins over the file and is copied, the request being const. Its `text` flag
    // alone chooses between Text and Gif, and its emptiness is tested here since no file reader
    // sees it.
    if (!r.given) return typedPayloadFromFile(r.watermark);
    if (r.given->bytes.empty()) return fail(ErrorKind::Watermark, "the watermark is empty");
    return TypedPayload{r.given->text ? PayloadType::Text : PayloadType::Gif, r.given->bytes};
}

}  // namespace

Result<WatermarkReport> embedRobust(const EmbedRequest& r, ConsoleSink*, const TaskControl& control,
                                    EmbedRefusal*) {
    WatermarkReport out;
    out.output = markedOutputName(r.output).string();
    if (Status s = checkMarkedAlone(r, out.output); !s) return s.failure();
    // The name check concerns a file, so bytes given in place skip it; r.watermark may then be
    // empty.
    if (!r.given) {
        if (Status s = checkWatermarkName(r.watermark); !s) return s.failure();
    }
    auto payload = payloadOf(r);
    if (!payload) return payload.failure();
    // The request's flag becomes the encoder's thread here: a batch that already runs one thread a
    // job sets it, and LAME then adds none of its own.
    auto outcome =
        robustEmbedFile(r.cover, *payload, r.strength, out.output, r.bitrate,
                        r.encodeOnCallingThread ? EncoderThread::Caller : EncoderThread::Own, control);
    if (!outcome) return outcome.failure();
    fillFrom(out, *outcome);
    return out;
}

namespace {

// Declared ahead because embedBlind stands before the definition. Both unnamed namespace blocks
// are one namespace within this source file, so this names the same function.
Result<std::pair<BlindKey, TypedPayload>> blindInputs(const EmbedRequest& r, EmbedRefusal* refusal);

}  // namespace

// Blind mode streams the cover from the decoder through the marker into the save.
Result<WatermarkReport> embedBlind(const EmbedRequest& r, ConsoleSink*, const TaskControl& control,
                                   EmbedRefusal* refusal) {
    WatermarkReport out;
    out.output = markedOutputName(r.output).string();
    if (Status s = checkMarkedAlone(r, out.output); !s) return s.failure();
    // Key and payload are settled before the cover is decoded, so a bad key file or a watermark
    // that is too large fails at once.
    auto inputs = blindInputs(r, refusal);
    if (!inputs) return inputs.failure();
    auto outcome = blindEmbedFile(r.cover, inputs->second.bytes, r.blind.strength, inputs->first, out.output,
                                  r.bitrate, control);
    if (!outcome) return outcome.failure();
    fillFrom(out, *outcome);
    return out;
}

Result<MarkedAudio> markEcho(const EmbedRequest& r, ConsoleSink* console, const TaskControl& control,
                             EmbedRefusal*) {
    std::vector<uint8_t> bytes;
    // Given bytes go straight to the marker; only the branch for a file needs the cover's size and
    // checks the name and the capacity beforehand.
    if (r.given) {
        bytes = r.given->bytes;
    } else {
        auto coverSize = coverSizeOf(r.cover, r.coverName);
        if (!coverSize) return coverSize.failure();
        if (Status s = checkWatermarkName(r.watermark); !s) return s.failure();
        auto payload = loadPayload(r.watermark, *coverSize);
        if (!payload) return payload.failure();
        bytes = std::move(payload->bytes);
    }
    ManipulasiMP3 mp3(console);
    MarkedAudio out;
    MarkTarget target;
    // The marker writes into out.pcm through this pointer, so `out` has to stay in place until
    // echoMarkCover returns.
    target.memory = &out.pcm;
    target.bitrate = r.bitrate;
    Mp3Tags tags;
    auto outcome = echoMarkCover(mp3, r.cover, bytes, r.echo.alpha, r.echo.delayMicros, target,
                                 StreamOptions{}.pieceBytes, control, &tags);
    if (!outcome) return outcome.failure();
    // The tags travel with the samples so that saveMarked can write them without opening the cover
    // for them. `companion` keeps its default of true, which marks the result as byte-echo's.
    out.tags = std::make_shared<const CoverTags>(CoverTags{std::move(tags)});
    out.format = outcome->format;
    out.report.outcome = *outcome;
    out.report.written = r.bitrate;
    return out;
}

namespace {

// A robust or blind cover marked in memory as the save takes it: the marked file alone, at the bit rate the
// marking chose.
template <class Outcome>
MarkedAudio& markedAlone(MarkedAudio& out, const Outcome& outcome, Mp3Tags tags) {
    // This flag, not the mode, is what savedFileName and saveMarked go by: false means one file,
    // named by markedOutputName and saved without console lines.
    out.companion = false;
    out.tags = std::make_shared<const CoverTags>(CoverTags{std::move(tags)});
    out.format = PcmFormat::pcm16(static_cast<float>(outcome.rate), outcome.channels);
    fillFrom(out.report, outcome);
    return out;
}

}  // namespace

Result<MarkedAudio> markRobust(const EmbedRequest& r, ConsoleSink*, const TaskControl& control,
                               EmbedRefusal* refusal) {
    if (!r.given) {
        if (Status s = checkWatermarkName(r.watermark); !s) return s.failure();
    }
    auto payload = payloadOf(r);
    if (!payload) return payload.failure();
    MarkedAudio out;
    MarkTarget target;
    target.memory = &out.pcm;
    target.bitrate = r.bitrate;
    // Passed beside the outcome because the figures are needed when the marking fails and there is
    // no outcome to read them from.
    RobustEmbedReport seen;
    Mp3Tags tags;
    auto outcome = robustMarkCover(r.cover, *payload, r.strength, target, control, &tags, &seen);
    if (!outcome) {
        // A Watermark error can have other causes, so the figures decide: only a payload above the
        // capacity gets the message with both sizes and fills `refusal`. Other errors go on
        // unchanged.
        if (outcome.kind() == ErrorKind::Watermark && seen.payloadBytes > seen.capacity) {
            const auto size = static_cast<std::int64_t>(seen.payloadBytes);
            const auto capacity = static_cast<std::int64_t>(seen.capacity);
            if (refusal) *refusal = {size, capacity};
            return fail(ErrorKind::Watermark,
                        r.watermark.string() + ": the watermark is " + std::to_string(size) +
                            " bytes; the cover carries at most " + std::to_string(capacity) +
                            " bytes at strength " + std::string(strengthName(r.strength)));
        }
        return outcome.failure();
    }
    // markedAlone returns a reference to the local `out`; without the move the whole PCM buffer
    // would be copied into the result.
    return std::move(markedAlone(out, *outcome, std::move(tags)));
}

namespace {

// Blind mode's key and payload, the core's limit told before the long decoding.
Result<std::pair<BlindKey, TypedPayload>> blindInputs(const EmbedRequest& r, EmbedRefusal* refusal) {
    // An empty path means that no key file was named, and the default BlindKey is used; a path
    // that is named but cannot be read as a key is an error, not a fall back to the default.
    auto key = r.blind.key.empty() ? Result<BlindKey>(BlindKey{}) : readBlindKey(r.blind.key);
    if (!key) return key.failure();
    auto payload = payloadOf(r);
    if (!payload) return payload.failure();
    // A payload of exactly kBlindMaxBytes passes. blindFrameMessage makes the same test, but only
    // once the payload is framed.
    if (payload->bytes.size() > kBlindMaxBytes) {
        if (refusal)
            *refusal = {static_cast<std::int64_t>(payload->bytes.size()),
                        static_cast<std::int64_t>(kBlindMaxBytes)};
        return fail(ErrorKind::Watermark,
                    r.watermark.string() + ": the watermark is " + std::to_string(payload->bytes.size()) +
                        " bytes; blind mode carries at most " + std::to_string(kBlindMaxBytes) + " bytes");
    }
    return std::pair{*key, std::move(*payload)};
}

}  // namespace

Result<MarkedAudio> markBlind(const EmbedRequest& r, ConsoleSink*, const TaskControl& control,
                              EmbedRefusal* refusal) {
    auto inputs = blindInputs(r, refusal);
    if (!inputs) return inputs.failure();
    // The names refer into `inputs`, which must outlive the marking call.
    const auto& [key, payload] = *inputs;
    MarkedAudio out;
    MarkTarget target;
    target.memory = &out.pcm;
    target.bitrate = r.bitrate;
    Mp3Tags tags;
    auto outcome = blindMarkCover(r.cover, payload.bytes, r.blind.strength, key, target, control, &tags);
    if (!outcome) return outcome.failure();
    return std::move(markedAlone(out, *outcome, std::move(tags)));
}

Result<WatermarkReport> embedFile(const EmbedRequest& request, ConsoleSink* console,
                                  const TaskControl& control, EmbedRefusal* refusal) {
    return modeRow(request.mode).embed(request, console, monotone(control), refusal);
}

Result<MarkedAudio> markAudio(const EmbedRequest& request, ConsoleSink* console, const TaskControl& control,
                              EmbedRefusal* refusal) {
    auto marked = modeRow(request.mode).mark(request, console, monotone(control), refusal);
    if (!marked) return marked;
    // Set here for all modes from the format of the samples; markEcho leaves both at 0 and relies
    // on this.
    marked->report.rate = static_cast<int>(marked->format.sampleRate);
    marked->report.channels = marked->format.channels;
    return marked;
}

Result<RobustCoverInfo> coverInfo(const fs::path& cover) { return robustCoverInfo(cover); }

// saveMarked takes its name from here too, so a front end that shows or tests this path beforehand
// speaks of the file that will be written.
fs::path savedFileName(const MarkedAudio& marked, const fs::path& chosen) {
    return marked.companion ? markedFileName(chosen) : markedOutputName(chosen);
}

Result<WatermarkReport> saveMarked(const MarkedAudio& marked, const fs::path& cover,
                                   const std::string& output, ConsoleSink* console,
                                   const TaskControl& control) {
    // Works on a copy, so the same MarkedAudio can be saved again under another name.
    WatermarkReport out = marked.report;
    out.output = savedFileName(marked, output).string();
    const SaveFiles files = marked.companion ? SaveFiles::Mp3AndCompanion : SaveFiles::Mp3Only;
    if (Status s = checkOutput(out.output, cover, files); !s) return s.failure();
    // Byte-echo mode's save has its console lines; the others are quiet.
    ManipulasiMP3 mp3(marked.companion ? console : nullptr);
    // out.written still holds the bit rate settled at marking. Missing tags are saved as empty
    // ones. The progress is wrapped afresh, so the save counts from 0 again and not from where
    // markAudio ended.
    auto written =
        mp3.Save(marked.pcm, marked.format, out.output, marked.tags ? marked.tags->tags : Mp3Tags{}, files,
                 out.written, monotone(control));
    if (!written) return written.failure();
    if (marked.companion) out.companion = companionOf(out.output);
    // The size is known only after the save. The visit sets it in whichever mode's outcome is
    // held, so each type in ModeOutcome needs an mp3Bytes field.
    std::visit([&](auto& outcome) { outcome.mp3Bytes = *written; }, out.outcome);
    return out;
}

}  // namespace sonavell
