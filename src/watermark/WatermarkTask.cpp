#include "watermark/WatermarkTask.h"

#include <algorithm>
#include <memory>

#include "audio/ManipulasiMP3.h"
#include "base/FileHandle.h"

namespace sonavell {

namespace fs = std::filesystem;

namespace {

const char* kCancelled = "cancelled";

// The stretch [from, to] of the whole task's progress; the same cancel.
TaskControl part(const TaskControl& whole, double from, double to) {
    TaskControl p;
    p.cancel = whole.cancel;
    if (whole.progress)
        p.progress = [inner = whole.progress, from, to](double f) { inner(from + (to - from) * f); };
    return p;
}

// Progress never goes back, whatever the estimates of the steps: a decoder's length is only an estimate.
TaskControl monotone(const TaskControl& control) {
    TaskControl m = control;
    if (control.progress)
        m.progress = [inner = control.progress, last = std::make_shared<double>(-1.0)](double f) {
            f = std::clamp(f, 0.0, 1.0);
            if (f <= *last) return;
            *last = f;
            inner(f);
        };
    return m;
}

// A cancelled step stays a cancel; any other failure of reading the cover is the cover's.
Error coverFailure(const Error& e) {
    return e.kind == ErrorKind::Cancelled ? e : Error(ErrorKind::Input, e.message);
}

// The output names the marked MP3 itself, as given or with the ".mp3" the rule adds: a folder is refused
// rather than taken as a place to put a file in, or as the stem of "FOLDER.mp3" beside it.
Status checkNotFolder(const std::string& given, const std::string& named) {
    std::error_code ec;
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
        if (!name.empty() && why.starts_with(cover.string())) why.replace(0, cover.string().size(), name);
        return fail(ErrorKind::Input, why);
    }
    return static_cast<std::int64_t>(opened->info.st_size);
}

}  // namespace

std::string WatermarkReport::bitrateText() const {
    if (mode != WatermarkMode::ByteEcho) {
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
    if (Status s = files == SaveFiles::Mp3Only ? checkMarkedNotCover(output, cover)
                                               : checkNotOverCover(output, cover);
        !s)
        return fail(ErrorKind::Output, s.error());
    return {};
}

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
        const auto size = static_cast<std::int64_t>(fs::file_size(r.watermark, ec));
        const std::int64_t capacity = watermarkCapacity(*coverSize);
        if (refusal && !ec && size > capacity) *refusal = {size, capacity};
        return payload.failure();
    }
    if (Status s = checkNotFolder(r.output, out.output); !s) return s.failure();
    if (Status s = checkNotOverCover(out.output, r.cover); !s) return s.failure();

    ManipulasiMP3 mp3(console);
    out.companion = companionOf(out.output);
    const bool companionExisted = fs::exists(out.companion, ec);
    // Streaming: memory stays flat however long the cover is, and LAME encodes beside the decoding.
    StreamOptions options;
    options.cancel = control.cancel;
    options.progress = control.progress;
    options.bitrate = r.bitrate;
    auto outcome = embedWatermarkToFile(mp3, r.cover, payload->bytes, r.echo.alpha, r.echo.delayMicros,
                                        out.output, options);
    if (!outcome) {
        if (outcome.kind() == ErrorKind::Output && !companionExisted) fs::remove(out.companion, ec);
        return outcome.failure();
    }
    out.payload = std::move(*payload);
    out.echo = *outcome;
    out.written = r.bitrate;
    out.rate = static_cast<int>(outcome->format.sampleRate);
    out.channels = outcome->format.channels;
    return out;
}

Result<WatermarkReport> embedRobust(const EmbedRequest& r, const TaskControl& control) {
    WatermarkReport out;
    out.mode = WatermarkMode::Robust;
    out.output = markedOutputName(r.output).string();
    if (Status s = checkNotFolder(r.output, out.output); !s) return s.failure();
    if (Status s = ManipulasiMP3::probeAnyAudio(r.cover); !s)
        return Error(ErrorKind::Input, s.error(), s.failure().code);
    if (Status s = checkMarkedNotCover(out.output, r.cover); !s) return s.failure();
    if (Status s = checkWatermarkName(r.watermark); !s) return s.failure();
    auto payload = typedPayloadFromFile(r.watermark);
    if (!payload) return payload.failure();
    auto outcome =
        robustEmbedFile(r.cover, *payload, r.strength, out.output, r.bitrate, EncoderThread::Own, control);
    if (!outcome) return outcome.failure();
    out.robust = *outcome;
    out.written = outcome->written;
    out.rate = outcome->rate;
    out.channels = outcome->channels;
    return out;
}

Result<std::pair<BlindKey, TypedPayload>> blindInputs(const EmbedRequest& r, EmbedRefusal* refusal);

// Blind mode streams the cover from the decoder through the marker into the save.
Result<WatermarkReport> embedBlind(const EmbedRequest& r, const TaskControl& control, EmbedRefusal* refusal) {
    WatermarkReport out;
    out.mode = WatermarkMode::Blind;
    out.output = markedOutputName(r.output).string();
    if (Status s = checkNotFolder(r.output, out.output); !s) return s.failure();
    if (Status s = ManipulasiMP3::probeAnyAudio(r.cover); !s)
        return Error(ErrorKind::Input, s.error(), s.failure().code);
    if (Status s = checkMarkedNotCover(out.output, r.cover); !s) return s.failure();
    auto inputs = blindInputs(r, refusal);
    if (!inputs) return inputs.failure();
    auto outcome = blindEmbedFile(r.cover, inputs->second.bytes, r.blind.strength, inputs->first, out.output,
                                  r.bitrate, control);
    if (!outcome) return outcome.failure();
    out.blind = *outcome;
    out.written = outcome->written;
    out.rate = outcome->rate;
    out.channels = outcome->channels;
    return out;
}

LameBitrate keptOrChosen(const LameBitrate& chosen, const std::optional<MpegBitrateClass>& cover) {
    return chosen.lameDefault() ? keptBitrate(cover) : chosen;
}

Result<MarkedAudio> markEcho(const EmbedRequest& r, ConsoleSink* console, const TaskControl& control) {
    std::vector<uint8_t> bytes;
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
    auto embedded = embedWatermark(mp3, r.cover, bytes, r.echo.alpha, r.echo.delayMicros, control);
    if (!embedded) return embedded.failure();
    MarkedAudio out;
    out.format = embedded->format;
    out.tags = std::move(embedded->tags);
    out.report.echo.format = embedded->format;
    out.report.echo.delay = embedded->delay;
    out.report.echo.bits = embedded->bits;
    out.report.echo.report = embedded->report;
    out.report.echo.snrDb = embedded->snrDb;
    out.report.written = r.bitrate;
    out.pcm = std::move(embedded->pcm);
    control.report(1.0);
    return out;
}

Result<TypedPayload> payloadOf(const EmbedRequest& r) {
    if (!r.given) return typedPayloadFromFile(r.watermark);
    if (r.given->bytes.empty()) return fail(ErrorKind::Watermark, "the watermark is empty");
    return TypedPayload{r.given->text ? PayloadType::Text : PayloadType::Gif, r.given->bytes};
}

// A cover marked in memory (robust or blind) as the save takes it: the samples, their format, the cover's
// tags and the bit rate the MP3 will be written at.
template <class Outcome, class CoreReport>
MarkedAudio markedCover(DecodedAudio&& audio, const EmbedRequest& r, WatermarkMode mode,
                        Outcome WatermarkReport::*slot, CoreReport core) {
    MarkedAudio out;
    out.files = SaveFiles::Mp3Only;
    out.format = PcmFormat::pcm16(static_cast<float>(audio.rate), audio.channels);
    out.tags = std::move(audio.tags);
    out.report.mode = mode;
    Outcome& outcome = out.report.*slot;
    outcome.report = std::move(core);
    outcome.rate = audio.rate;
    outcome.channels = audio.channels;
    outcome.written = keptOrChosen(r.bitrate, audio.bitrate);
    out.report.written = outcome.written;
    out.pcm = std::move(audio.pcm);
    return out;
}

Result<MarkedAudio> markRobust(const EmbedRequest& r, const TaskControl& control, EmbedRefusal* refusal) {
    if (!r.given) {
        if (Status s = checkWatermarkName(r.watermark); !s) return s.failure();
    }
    auto payload = payloadOf(r);
    if (!payload) return payload.failure();
    auto audio = readCoverAudio(r.cover, part(control, 0.0, 0.5));
    if (!audio) return coverFailure(audio.failure());
    if (control.cancelled()) return fail(ErrorKind::Cancelled, kCancelled);
    const auto size = static_cast<std::int64_t>(payload->bytes.size());
    const std::int64_t capacity = robustCapacity(audio->frames(), audio->rate, r.strength);
    if (size > capacity) {
        if (refusal) *refusal = {size, capacity};
        return fail(ErrorKind::Watermark, r.watermark.string() + ": the watermark is " +
                                              std::to_string(size) + " bytes; the cover carries at most " +
                                              std::to_string(capacity) + " bytes at strength " +
                                              std::string(strengthName(r.strength)));
    }
    auto embedded = robustEmbed(audio->pcm, audio->rate, audio->channels, *payload, r.strength);
    if (!embedded) return fail(ErrorKind::Watermark, embedded.error());
    control.report(1.0);
    return markedCover(std::move(*audio), r, WatermarkMode::Robust, &WatermarkReport::robust, *embedded);
}

// Blind mode's key and payload, the core's limit told before the long decoding.
Result<std::pair<BlindKey, TypedPayload>> blindInputs(const EmbedRequest& r, EmbedRefusal* refusal) {
    auto key = r.blind.key.empty() ? Result<BlindKey>(BlindKey{}) : readBlindKey(r.blind.key);
    if (!key) return key.failure();
    auto payload = payloadOf(r);
    if (!payload) return payload.failure();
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

Result<MarkedAudio> markBlind(const EmbedRequest& r, const TaskControl& control, EmbedRefusal* refusal) {
    auto inputs = blindInputs(r, refusal);
    if (!inputs) return inputs.failure();
    const auto& [key, payload] = *inputs;
    auto audio = readCoverAudio(r.cover, part(control, 0.0, 0.3));
    if (!audio) return coverFailure(audio.failure());
    if (control.cancelled()) return fail(ErrorKind::Cancelled, kCancelled);
    auto marked = blindMarkPcm(*audio, payload.bytes, r.blind.strength, key);
    if (!marked) return marked.failure();
    control.report(1.0);
    return markedCover(std::move(*audio), r, WatermarkMode::Blind, &WatermarkReport::blind, *marked);
}

}  // namespace

Result<WatermarkReport> embedFile(const EmbedRequest& request, ConsoleSink* console,
                                  const TaskControl& control, EmbedRefusal* refusal) {
    const TaskControl steady = monotone(control);
    switch (request.mode) {
        case WatermarkMode::ByteEcho:
            return embedEcho(request, console, steady, refusal);
        case WatermarkMode::Robust:
            return embedRobust(request, steady);
        case WatermarkMode::Blind:
            return embedBlind(request, steady, refusal);
    }
    return fail("unknown watermark mode");
}

Result<MarkedAudio> markAudio(const EmbedRequest& request, ConsoleSink* console, const TaskControl& control,
                              EmbedRefusal* refusal) {
    const TaskControl steady = monotone(control);
    Result<MarkedAudio> marked = fail("unknown watermark mode");
    switch (request.mode) {
        case WatermarkMode::ByteEcho:
            marked = markEcho(request, console, steady);
            break;
        case WatermarkMode::Robust:
            marked = markRobust(request, steady, refusal);
            break;
        case WatermarkMode::Blind:
            marked = markBlind(request, steady, refusal);
            break;
    }
    if (!marked) return marked;
    marked->report.mode = request.mode;
    marked->report.rate = static_cast<int>(marked->format.sampleRate);
    marked->report.channels = marked->format.channels;
    return marked;
}

fs::path savedFileName(const MarkedAudio& marked, const fs::path& chosen) {
    return marked.files == SaveFiles::Mp3Only ? markedOutputName(chosen) : markedFileName(chosen);
}

Result<WatermarkReport> saveMarked(const MarkedAudio& marked, const fs::path& cover,
                                   const std::string& output, ConsoleSink* console,
                                   const TaskControl& control) {
    WatermarkReport out = marked.report;
    out.output = savedFileName(marked, output).string();
    if (Status s = checkOutput(out.output, cover, marked.files); !s) return s.failure();
    // Byte-echo mode's save has its console lines; the others are quiet.
    ManipulasiMP3 mp3(marked.files == SaveFiles::Mp3AndCompanion ? console : nullptr);
    auto written = mp3.Save(marked.pcm, marked.format, out.output, marked.tags, marked.files, out.written,
                            monotone(control));
    if (!written) return written.failure();
    switch (out.mode) {
        case WatermarkMode::ByteEcho:
            out.companion = companionOf(out.output);
            out.echo.mp3Bytes = *written;
            break;
        case WatermarkMode::Robust:
            out.robust.mp3Bytes = *written;
            break;
        case WatermarkMode::Blind:
            out.blind.mp3Bytes = *written;
            break;
    }
    return out;
}

}  // namespace sonavell
