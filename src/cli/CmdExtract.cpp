#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/AtomicFile.h"
#include "cli/Commands.h"
#include "cli/Io.h"
#include "watermark/shared/Verdict.h"
#include "watermark/WatermarkExtract.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell::cli {

namespace {

namespace fs = std::filesystem;

struct ExtractOptions {
    std::string marked;
    std::string original;
    std::string watermark;
    std::string output;  // empty: a text on stdout
    bool json = false;
    bool robust = false;
    bool blind = false;
    std::string key;
    int stream = -1;
};

int runExtract(const ExtractOptions& o) {
    const auto started = std::chrono::steady_clock::now();
    const bool toFile = !o.output.empty() && o.output != "-";
    const bool toStdout = o.output == "-";
    if (o.marked == "-")
        return failWith(ErrorKind::Usage,
                        "extract: byte-echo mode reads the companion WAVE file beside the marked MP3, so "
                        "--marked cannot be standard input (robust and blind mode take -)");

    auto originalInput = Input::open(o.original);
    if (!originalInput) return failWith(ErrorKind::Input, originalInput.error());
    Console console;
    if (originalInput->isStdin()) console.showAs(originalInput->path(), "-");

    sonavell::ExtractRequest request;
    request.marked = o.marked;
    request.original = originalInput->path();
    request.watermark = o.watermark;
    if (toFile) request.output = o.output;
    request.textOnly = o.output.empty();
    auto report = [&] {
        const ProgressLine progress("extracting from " + o.marked);
        return extractFile(request, progress.control(), &console);
    }();
    if (!report) {
        if (report.kind() == ErrorKind::Usage)
            return failWith(
                ErrorKind::Usage,
                "extract: " + report.error() + "; give --output FILE (or - for standard output) to store it");
        return failWith(report.failure());
    }
    if (!report->found) return failWith(report->notFound);
    const bool isText = report->isText();

    if (toFile) {
        if (Status s = writeFileAtomically(o.output, report->bytes); !s)
            return failWith(ErrorKind::Output, s.error());
    } else if (toStdout) {
        if (Status s = writeStdout(report->bytes); !s) return failWith(ErrorKind::Output, s.error());
    }
    console.flush();
    const std::string text = isText ? textAsUtf8(report->bytes) : std::string();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const Verdict& verdict = *report->verdict;
    const int status = verdict.matches() ? kOk : kMismatch;
    if (o.json) {
        nlohmann::json j = {{"kind", isText ? "text" : "image"},
                            {"bytes", report->bytes.size()},
                            {"bits", report->as<EchoExtractFigures>().bits},
                            {"mark", report->as<EchoExtractFigures>().mark},
                            {"output", nullptr},
                            {"verdict", verdictJson(verdict)},
                            {"elapsed_ms", ms.count()}};
        if (toFile) putPath(j, "output", o.output);
        // With stdout taken by the JSON object, a text not stored elsewhere travels inside it.
        if (isText && o.output.empty()) j["text"] = text;
        if (toStdout) {
            std::fprintf(stderr, "%s\n", jsonLine(j).c_str());
            return status;
        }
        if (Status s = printJson(j); !s) return failWith(ErrorKind::Output, s.error());
        return status;
    }
    if (o.output.empty()) {
        const auto* p = reinterpret_cast<const uint8_t*>(text.data());
        if (Status s = writeStdout(std::span<const uint8_t>(p, text.size())); !s)
            return failWith(ErrorKind::Output, s.error());
    }
    // The result line goes to stdout unless stdout carries the watermark itself.
    std::FILE* after = toFile ? stdout : stderr;
    std::fprintf(after, "Recovered %zu bytes (%lld bits, %s) %s, mark %d, %lld ms\n", report->bytes.size(),
                 static_cast<long long>(report->as<EchoExtractFigures>().bits), isText ? "text" : "image",
                 toFile ? ("into " + o.output).c_str() : "on stdout", report->as<EchoExtractFigures>().mark,
                 static_cast<long long>(ms.count()));
    if (Status s = flushStream(after); !s) return failWith(s.failure());
    // The verdict comes last, on stderr, whatever it is: a result that differs is kept for the user to look
    // at.
    std::fprintf(stderr, "sonavell-cli: %s\n", describeVerdict(verdict).c_str());
    return status;
}

}  // namespace

Run addExtract(CLI::App& app) {
    auto o = std::make_shared<ExtractOptions>();
    CLI::App* cmd = app.add_subcommand("extract", "Recover the watermark from a marked MP3 file");
    cmd->footer(
        "Recover the watermark from M's companion M.wav, using the original cover C and the embedded\n"
        "watermark file W (its size gives the length; extension \"txt\" means text). FILE receives the\n"
        "recovered bytes exactly; it is never a folder or one of the files read (status 5). Without\n"
        "--output a text is printed on stdout in UTF-8 and nothing else; an image needs --output. The lines\n"
        "\"Mark = \" ... are diagnostics on stderr.\n"
        "The verdict follows on stderr: the recovered watermark matches W bit for bit (status 0), or N of M\n"
        "bits differ, or the lengths differ (status 7; FILE is still written).\n"
        "\n"
        "--json prints one JSON object on stdout instead of the result line, with the fields kind (text or\n"
        "image), bytes, bits, mark, output (null without a file), verdict {matches, differing_bits,\n"
        "total_bits, found_bytes, expected_bytes, kinds_differ, text; found_kind and expected_kind when the\n"
        "kinds differ}, elapsed_ms, and text (the recovered text in UTF-8) for a text without --output.\n"
        "With --output - the object goes to stderr instead. A file name that is not UTF-8 shows U+FFFD for\n"
        "each stray byte and its exact bytes follow in NAME_bytes (hexadecimal).");
    cmd->add_option("--marked", o->marked,
                    "marked MP3 file; byte-echo mode reads its companion WAVE file, robust and blind mode "
                    "the file itself (- reads standard input)")
        ->required()
        ->type_name("M.mp3")
        ->check(kNonEmpty);
    cmd->add_option("--original", o->original,
                    "original cover MP3 file (byte-echo and robust mode; blind mode needs none); - reads "
                    "standard input")
        ->required()
        ->type_name("C.mp3")
        ->check(kNonEmpty);
    cmd->add_option("--watermark", o->watermark,
                    "the embedded watermark file (byte-echo mode needs it; robust and blind mode take it "
                    "for the verdict)")
        ->required()
        ->type_name("W")
        ->check(kNonEmpty);
    cmd->add_option("--output", o->output, "file for the recovered bytes; - writes them to standard output")
        ->type_name("FILE")
        ->check(kNonEmpty);
    cmd->add_flag("--json", o->json, "print the result as one JSON object (fields below)");
    cmd->add_flag(
        "--robust", o->robust,
        "robust mode: M is any copy of a file marked with embed --robust (MP3, WAVE, or any audio or video "
        "file FFmpeg reads: AAC/M4A, Opus, Vorbis, FLAC, MP4, MKV, WebM, ...); W is optional "
        "(without it the watermark says its own kind)");
    CLI::Option* blind = cmd->add_flag(
        "--blind", o->blind,
        "blind mode: M is any copy of a file marked with embed --blind (any format robust mode reads); no "
        "original is "
        "needed (C is ignored), W is optional and gives the verdict");
    blind->excludes("--robust");
    cmd->add_option("--key", o->key, "blind mode's key file, as given to embed --blind --key")
        ->type_name("KEY")
        ->check(kNonEmpty)
        ->needs(blind);
    cmd->add_option("--stream", o->stream,
                    "robust and blind mode: read M's audio stream N, counted from 0 as in ffmpeg's 0:a:N "
                    "(default: the first)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    return [o] {
        if (o->blind)
            return runExtractBlind({o->marked, o->watermark, o->output, o->key, o->json, o->stream});
        if (o->robust)
            return runExtractRobust({o->marked, o->original, o->watermark, o->output, o->json, o->stream});
        if (o->stream >= 0)
            return failWith(ErrorKind::Usage,
                            "extract: --stream is for --robust and --blind: the byte-echo "
                            "mode reads the marked MP3's companion WAVE file");
        return runExtract(*o);
    };
}

}  // namespace sonavell::cli
