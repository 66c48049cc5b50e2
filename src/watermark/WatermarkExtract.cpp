#include "watermark/WatermarkExtract.h"

#include <cstdio>
#include <utility>

#include "Modes.h"
#include "audio/ManipulasiMP3.h"
#include "base/FileHandle.h"
#include "watermark/blind/BlindCode.h"
#include "watermark/blind/BlindTask.h"
#include "watermark/echo/EchoExtraction.h"
#include "watermark/echo/EchoTask.h"
#include "watermark/robust/RobustTask.h"
#include "watermark/shared/Verdict.h"

namespace sonavell {

namespace fs = std::filesystem;

namespace {

Error cancelled() { return Error(ErrorKind::Cancelled, "cancelled"); }

// The output is a file of its own: not a folder, and never one of the files the extraction reads (by device
// and inode, after links), which a write would replace with the watermark.
Status checkOutput(const ExtractRequest& r) {
    if (r.output.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(r.output, ec))
        return fail(ErrorKind::Output,
                    r.output.string() + ": is a folder; the output names the file for the watermark itself");
    const ExtractNeeds needs = extractNeeds(r.mode);
    const std::pair<fs::path, const char*> inputs[] = {
        {r.marked, "the marked file"},
        {r.mode == WatermarkMode::ByteEcho ? companionOf(r.marked) : fs::path(),
         "the marked file's companion WAVE file"},
        {needs.original ? r.original : fs::path(), "the original MP3"},
        {r.watermark, "the watermark file"},
        {r.mode == WatermarkMode::Blind ? r.key : fs::path(), "the key file"},
    };
    for (const auto& [input, what] : inputs) {
        if (!input.empty() && sameFile(r.output, input))
            return fail(ErrorKind::Output, r.output.string() + ": is " + what +
                                               "; the watermark is never written over an input, choose "
                                               "another name");
    }
    return {};
}

// The watermark file of the modes whose mark says its own kind; any failure to read it is the input's.
Result<std::optional<TypedPayload>> expectedPayload(const ExtractRequest& r) {
    if (r.watermark.empty()) return std::optional<TypedPayload>();
    auto w = typedPayloadFromFile(r.watermark);
    if (!w) return Error(ErrorKind::Input, w.error(), w.failure().code);
    return std::optional<TypedPayload>(std::move(*w));
}

WatermarkKind kindOf(const TypedPayload& p) {
    return p.type == PayloadType::Text ? WatermarkKind::text : WatermarkKind::image;
}

}  // namespace

Result<ExtractReport> extractEcho(const ExtractRequest& r, const TaskControl& control, ConsoleSink* console) {
    auto length = getWMLength(r.watermark);
    if (!length) return Error(ErrorKind::Input, length.error(), length.failure().code);
    if (r.textOnly && length->ext != "txt")
        return fail(ErrorKind::Usage, "the watermark is not a text (extension '" + length->ext + "')");
    // The watermark lives only in the WAVE file saved beside the marked MP3: a missing one is said as such.
    const fs::path companion = companionOf(r.marked);
    std::error_code ec;
    if (!fs::exists(companion, ec))
        return fail(ErrorKind::Input, companion.string() +
                                          ": there is no companion WAVE file beside the marked MP3; " +
                                          companionHolds());

    ManipulasiMP3 mp3(console);
    auto outcome = extractWatermark(mp3, r.marked, r.original, r.watermark, console, {}, control);
    ExtractReport out;
    if (!outcome) {
        if (outcome.kind() != ErrorKind::Watermark) return outcome.failure();
        out.notFound = outcome.failure();
        return out;
    }
    out.found = true;
    out.bytes = std::move(outcome->bytes);
    out.kind = outcome->isText() ? WatermarkKind::text : WatermarkKind::image;
    out.figures = EchoExtractFigures{std::move(outcome->ext), outcome->mark, outcome->bits};
    out.verdict = outcome->verdict;
    return out;
}

Result<ExtractReport> extractRobust(const ExtractRequest& r, const TaskControl& control, ConsoleSink*) {
    // Read before the long detection, so a wrong path fails at once.
    auto expected = expectedPayload(r);
    if (!expected) return expected.failure();
    if (control.cancelled()) return cancelled();
    auto search = robustSearchFile(r.marked, r.original, control, r.audioStream);
    if (!search) return search.kind() == ErrorKind::Cancelled ? cancelled() : search.failure();

    ExtractReport out;
    RobustExtractFigures& figures = out.figures.emplace<RobustExtractFigures>();
    figures.diagnostics = search->diagnostics;
    if (!search->found) {
        out.notFound = Error(ErrorKind::Watermark, "no watermark found: " + search->diagnostics.line());
        return out;
    }
    RobustDetection& found = *search->found;
    out.found = true;
    out.kind = kindOf(found.payload);
    if (r.textOnly && !out.isText()) return fail(ErrorKind::Usage, "the watermark is a GIF image");
    out.bytes = std::move(found.payload.bytes);
    figures.strength = found.strength;
    figures.diagnostics = found.diagnostics;
    // The mark says what it holds: another kind than the watermark file's is a mismatch of kinds.
    if (*expected)
        out.verdict = compareWithOriginal(out.bytes, out.kind, (*expected)->bytes, kindOf(**expected));
    return out;
}

Result<ExtractReport> extractBlind(const ExtractRequest& r, const TaskControl& control, ConsoleSink*) {
    auto key = r.key.empty() ? Result<BlindKey>(BlindKey{}) : readBlindKey(r.key);
    if (!key) return key.failure();
    auto expected = expectedPayload(r);
    if (!expected) return expected.failure();
    if (control.cancelled()) return cancelled();
    control.report(0.0);
    // Read and searched window by window; a cancel stops it between pieces and windows.
    auto searched = blindSearchFile(r.marked, *key, {}, control, r.audioStream);
    if (!searched && searched.kind() == ErrorKind::Cancelled) return cancelled();
    if (!searched) return searched.failure();
    if (control.cancelled()) return cancelled();
    BlindDetection& found = *searched;
    control.report(1.0);

    ExtractReport out;
    BlindDetection& figures = out.figures.emplace<BlindDetection>(found);
    figures.payload.reset();
    if (!found.payload) {
        char z[32];
        std::snprintf(z, sizeof z, "%.1f", found.pilotZ);
        out.notFound = Error(ErrorKind::Watermark, r.marked.string() +
                                                       ": no watermark found (blind mode; best pilot score " +
                                                       z + ", where unmarked audio scores up to about 5)");
        return out;
    }
    // A blind mark carries bytes without a kind: a short text or ID.
    out.found = true;
    out.bytes = std::move(*found.payload);
    if (*expected) out.verdict = compareWithOriginal(out.bytes, (*expected)->bytes);
    return out;
}

ExtractNeeds extractNeeds(WatermarkMode mode) { return modeRow(mode).needs; }

Result<ExtractReport> extractFile(const ExtractRequest& request, const TaskControl& control,
                                  ConsoleSink* console) {
    // A choice the window left empty (a cancelled chooser can leave a name but no file).
    const ExtractNeeds needs = extractNeeds(request.mode);
    if (request.marked.empty()) return fail(ErrorKind::Input, "no marked file is chosen");
    if (needs.original && request.original.empty())
        return fail(ErrorKind::Input, "no original MP3 file is chosen");
    if (needs.watermark && request.watermark.empty())
        return fail(ErrorKind::Input, "no original watermark file is chosen");
    if (Status s = checkOutput(request); !s) return s.failure();
    return modeRow(request.mode).extract(request, control, console);
}

}  // namespace sonavell
