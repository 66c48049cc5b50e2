// embed --robust and extract --robust: the mark in the MP3 itself, found again with the original.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/ManipulasiMP3.h"
#include "base/AtomicFile.h"
#include "cli/Commands.h"
#include "cli/Io.h"
#include "watermark/shared/Verdict.h"
#include "watermark/WatermarkExtract.h"
#include "watermark/shared/WatermarkPayload.h"
#include "watermark/WatermarkTask.h"
#include "watermark/robust/RobustParams.h"

namespace sonavell::cli {

namespace {

namespace fs = std::filesystem;

}  // namespace

// Embeds in robust mode by filling an EmbedRequest, letting embedFile do the work and write the
// output, and then reporting the outcome as JSON or as one line. The cover is opened before the
// strength is parsed, so an unreadable cover is reported ahead of a bad --strength.
int runEmbedRobust(const RobustEmbedArgs& a) {
    const auto started = std::chrono::steady_clock::now();
    // "-" is standard input, read once into a file the readers take.
    auto coverInput = Input::open(a.cover);
    if (!coverInput) return failWith(ErrorKind::Input, coverInput.error());
    const std::string coverPath = coverInput->path().string();
    const std::string* cover = &coverPath;
    const std::string* watermark = &a.watermark;
    // The path actually read can differ from the argument, as it does for "-", so errors go
    // through namingArg with both the input and the argument as typed.
    const auto shown = [&](Error e) { return failWith(namingArg(std::move(e), *coverInput, a.cover)); };
    // An empty strength means the option was not given and counts as normal.
    const auto parsed = parseStrength(a.strength.empty() ? "normal" : a.strength);
    if (!parsed)
        return failWith(ErrorKind::Usage,
                        "embed: --strength takes gentle, normal or dense, not '" + a.strength + "'");
    const RobustStrength strength = *parsed;
    EmbedRequest request;
    request.mode = WatermarkMode::Robust;
    request.cover = *cover;
    // Carries the argument as typed beside the path that is read, since for "-" the two differ.
    request.coverName = a.cover;
    request.watermark = *watermark;
    request.output = a.output;
    request.strength = strength;
    request.bitrate = {a.bitrate, -1};
    auto report = embedFile(request, nullptr);
    if (!report) return shown(report.failure());
    const std::string& output = report->output;
    // std::get throws if the variant holds another mode's outcome, so this line depends on
    // request.mode being Robust. The pointer refers into report, which must stay alive while r is
    // used.
    const RobustEmbedOutcome* outcome = &std::get<RobustEmbedOutcome>(report->outcome);
    const RobustEmbedReport& r = outcome->report;
    if (a.json) {
        // JSON has no infinity or NaN, so an SNR that is not finite is written as null; a
        // default-constructed nlohmann::json is null.
        nlohmann::json j = {{"mode", "robust"},
                            {"strength", std::string(strengthName(strength))},
                            {"bytes", r.payloadBytes},
                            {"capacity", r.capacity},
                            {"repetitions", r.repetitions},
                            {"snr_db", std::isfinite(r.snrDb) ? nlohmann::json(r.snrDb) : nlohmann::json()},
                            {"clipped", r.clipped},
                            {"shortest_excerpt_s", r.shortestExcerpt},
                            {"bitrate", report->bitrateText()},
                            {"elapsed_ms", msSince(started)}};
        putPath(j, "output", output);
        const Status printed = printJson(j);
        return printed ? kOk : failWith(ErrorKind::Output, printed.error());
    }
    std::printf(
        "Embedded %zu bytes into %s (robust, %s): capacity %zu bytes, %.2f repetitions, SNR %.1f dB, "
        "%zu clipped samples, any %.0f s of it carries the payload, %s, %lld ms\n",
        r.payloadBytes, output.c_str(), std::string(strengthName(strength)).c_str(), r.capacity,
        r.repetitions, r.snrDb, r.clipped, r.shortestExcerpt, report->bitrateText().c_str(),
        msSince(started));
    return kOk;
}

// Extracts in robust mode with the original at hand, then delivers the bytes, the result and the
// verdict in that order. An empty output means a text on stdout, "-" means the raw bytes on
// stdout, and anything else is a file name. The status is kOk when there is no verdict or it
// matches, and kMismatch when it differs.
int runExtractRobust(const RobustExtractArgs& a) {
    const auto started = std::chrono::steady_clock::now();
    const std::string& output = a.output;
    const bool toStdout = output == "-";
    const std::string& watermark = a.watermark;

    // "-" is standard input, read once into a file the detector takes.
    if (const std::string twice =
            stdinOnce("extract", {{"--marked", &a.marked}, {"--original", &a.original}});
        !twice.empty())
        return failWith(ErrorKind::Usage, twice);
    // Both inputs stay in scope to the end of the function: the request uses their paths, and
    // shown needs them for any later error.
    auto markedInput = Input::open(a.marked);
    if (!markedInput) return failWith(ErrorKind::Input, markedInput.error());
    auto originalInput = Input::open(a.original);
    if (!originalInput) return failWith(ErrorKind::Input, originalInput.error());
    // An error may concern either input, so it passes through namingArg once for each of them.
    const auto shown = [&](Error e) {
        return namingArg(namingArg(std::move(e), *markedInput, a.marked), *originalInput, a.original);
    };
    ExtractRequest request;
    request.mode = WatermarkMode::Robust;
    request.marked = markedInput->path();
    request.audioStream = a.stream;
    request.original = originalInput->path();
    request.watermark = watermark;
    // Left unset for "-", which is a destination on stdout and not a path.
    if (!toStdout) request.output = output;
    request.textOnly = output.empty();
    // The progress line ends with this lambda, so it is gone before anything else is printed.
    auto report = [&] {
        const ProgressLine progress("extracting from " + a.marked);
        return extractFile(request, progress.control(), nullptr);
    }();
    if (!report) {
        // A Usage failure gets the advice to use --output; other failures go through shown
        // instead, which deals with the input names.
        if (report.kind() == ErrorKind::Usage)
            return failWith(ErrorKind::Usage,
                            "extract: " + report.error() + "; give --output FILE to store it");
        return failWith(shown(report.failure()));
    }
    if (!report->found) return failWith(shown(report->notFound));
    const std::vector<std::uint8_t>& bytes = report->bytes;
    const bool isText = report->isText();
    // The bytes are delivered before any result is printed, so a failed write returns an error
    // without a "Recovered" line or JSON object ahead of it.
    if (toStdout) {
        if (Status s = writeStdout(bytes); !s) return failWith(ErrorKind::Output, s.error());
    } else if (!output.empty()) {
        if (Status s = writeFileAtomically(output, bytes); !s) return failWith(ErrorKind::Output, s.error());
    } else if (!a.json) {  // with --json the text is a field of the object
        // The text is converted to UTF-8 for display, whereas --output receives the recovered
        // bytes unchanged.
        const std::string text = textAsUtf8(bytes);
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (Status s = flushStream(); !s) return failWith(s.failure());
    }
    const RobustDiagnostics& diagnostics = report->as<RobustExtractFigures>().diagnostics;
    if (a.json) {
        nlohmann::json j = {
            {"mode", "robust"},
            {"kind", isText ? "text" : "image"},
            {"bytes", bytes.size()},
            // gentle and normal share a slot grid the detector cannot tell apart
            {"strength", report->as<RobustExtractFigures>().strength == RobustFoundStrength::Dense
                             ? "dense"
                             : "gentle|normal"},
            {"output", nullptr},
            {"diagnostics", diagnostics.figures()},
            {"mapped_s", diagnostics.mappedSeconds},
            {"suspect_s", diagnostics.suspectSeconds},
            {"speed", diagnostics.speed},
            {"cuts", diagnostics.cuts},
            // a tempo change or pitch shift mapped in short runs, and the pitch's shift inside them
            {"short_runs", diagnostics.runs},
            {"pitch_cents", diagnostics.pitchCents()},
            // maps read in turn where the original repeats what the copy plays, and the one that read
            {"places", diagnostics.places},
            {"read_at", diagnostics.readAt},
            {"elapsed_ms", msSince(started)}};
        // Replaces the null set above only when a file was written; for "-" and for a text inside
        // the object, output stays null.
        if (!output.empty() && !toStdout) putPath(j, "output", output);
        if (output.empty()) j["text"] = textAsUtf8(bytes);
        const std::optional<Verdict>& v = report->verdict;
        if (v) j["verdict"] = verdictJson(*v);
        // With the watermark on stdout, the object goes to stderr.
        if (toStdout)
            std::fprintf(stderr, "%s\n", jsonLine(j).c_str());
        else if (Status s = printJson(j); !s)
            return failWith(ErrorKind::Output, s.error());
        // The verdict is also a line on stderr in JSON mode, so a person sees it even when a
        // script takes stdout.
        if (v) std::cerr << "sonavell-cli: " << describeVerdict(*v) << std::endl;
        // The || binds tighter than the ?:, so this reads as (no verdict or a match) ? kOk :
        // kMismatch.
        return !v || v->matches() ? kOk : kMismatch;
    }
    // Stdout gets the result line only when the watermark went to a file. In the other two cases
    // stdout holds the watermark, and an extra line would corrupt it for whatever reads it.
    std::ostream& after = output.empty() || toStdout ? std::cerr : std::cout;
    // For a 12-byte text found as dense and saved to w.txt, the line starts "Recovered 12 bytes
    // (text, robust, ", followed by the strength's name and ") into w.txt; ".
    after << "Recovered " << bytes.size() << " bytes (" << (isText ? "text" : "image") << ", robust, "
          << foundStrengthName(report->as<RobustExtractFigures>().strength) << ") "
          << (output.empty() || toStdout ? std::string("on stdout") : "into " + output) << "; "
          << diagnostics.figures() << ", " << msSince(started) << " ms" << std::endl;
    if (!report->verdict) return kOk;
    // The verdict comes last, on stderr; a result that differs is still written for the user to look at.
    std::cerr << "sonavell-cli: " << describeVerdict(*report->verdict) << std::endl;
    return report->verdict->matches() ? kOk : kMismatch;
}

}  // namespace sonavell::cli
