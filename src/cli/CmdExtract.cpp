/*
 * Builds the extract subcommand and runs it: parsed options become one ExtractRequest, extractFile
 * does the detection, and the outcome is printed and turned into an exit status. The callback
 * handed back shares ownership of the options the parser fills, so it must run after parsing. A
 * report carries the figures of one mode in a variant; these are converted to a Said so that the
 * printing code need not know the mode. Watermark bytes go out first, then the result line or JSON
 * object, then the verdict, and a failed write of the watermark ends the command before any result
 * is printed.
 */
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/AtomicFile.h"
#include "cli/Commands.h"
#include "cli/Io.h"
#include "watermark/WatermarkExtract.h"
#include "watermark/shared/Verdict.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell::cli {

namespace {

struct ExtractOptions {
    std::string marked;
    std::string original;
    std::string watermark;
    std::string output;  // empty: a text on stdout
    bool json = false;
    bool robust = false;
    bool blind = false;
    std::string key;
    // Negative means --stream was not given: the parser accepts only numbers from 0 up, so a test
    // for >= 0 detects the option.
    int stream = -1;
};

// What extract says of a mode's report: its own JSON fields, and its part of the result line "Recovered N
// bytes (KIND) WHERE FIGURES, T ms".
struct Said {
    // Starts with the mode's own fields; runExtract adds the common ones, such as kind, bytes and
    // elapsed_ms, to the same object.
    nlohmann::json fields;
    std::string kind;
    // Carries its own leading separator (", " or "; "), because the result line appends it
    // directly after WHERE.
    std::string figures;
};

const char* kindName(const ExtractReport& report) { return report.isText() ? "text" : "image"; }

// For a text with bits 800 and mark 3, the kind is "800 bits, text" and the figures are ", mark
// 3", which gives "Recovered N bytes (800 bits, text) on stdout, mark 3, T ms".
Said echoSaid(const ExtractReport& report, const EchoExtractFigures& echo) {
    return {{{"bits", echo.bits}, {"mark", echo.mark}},
            formatted("%lld bits, %s", static_cast<long long>(echo.bits), kindName(report)),
            formatted(", mark %d", echo.mark)};
}

// The same diagnostics.figures() text serves the JSON field and the result line, so the two agree.
// The JSON strength has just two values, and a script should not expect "gentle" or "normal"
// alone.
Said robustSaid(const ExtractReport& report, const RobustExtractFigures& robust) {
    const RobustDiagnostics& diagnostics = robust.diagnostics;
    return {{{"mode", "robust"},
             // gentle and normal share a slot grid the detector cannot tell apart
             {"strength", robust.strength == RobustFoundStrength::Dense ? "dense" : "gentle|normal"},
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
             {"read_at", diagnostics.readAt}},
            std::string(kindName(report)) + ", robust, " + std::string(foundStrengthName(robust.strength)),
            "; " + diagnostics.figures()};
}

// Takes no report, since the bracketed kind is the word "blind" and not text or image; the JSON
// object still gets its kind from runExtract. The offset counts samples and is divided as a
// double, which keeps fractions of a second. The pitch is printed with its sign, so 50 shows as
// "+50 cents".
Said blindSaid(const BlindDetection& found) {
    return {
        {{"mode", "blind"},
         {"pilot_z", found.pilotZ},
         {"speed", found.speed},
         {"tempo", found.tempo},
         {"pitch_cents", found.pitchCents},
         {"offset_seconds", static_cast<double>(found.offset) / kBlindSampleRate},
         {"quality", found.quality},
         {"raw_error_rate", found.rawErrorRate},
         {"crc_checks", found.candidates}},
        "blind",
        formatted("; pilot score %.1f, speed %.4f, tempo %.4f, pitch %+.0f cents, coded-bit quality %.2f, "
                  "%zu CRC checks",
                  found.pilotZ, found.speed, found.tempo, found.pitchCents, found.quality,
                  static_cast<std::size_t>(found.candidates))};
}

Said saidOf(const ExtractReport& report) {
    return std::visit(
        [&report](const auto& figures) {
            using Figures = std::decay_t<decltype(figures)>;
            // Resolved at compile time for each alternative of the variant, so a branch is
            // compiled just for the type it handles. The final else takes whatever is left: a new
            // figures type needs its own branch here, or it is passed to blindSaid.
            if constexpr (std::is_same_v<Figures, EchoExtractFigures>)
                return echoSaid(report, figures);
            else if constexpr (std::is_same_v<Figures, RobustExtractFigures>)
                return robustSaid(report, figures);
            else
                return blindSaid(figures);
        },
        report.figures);
}

int runExtract(const ExtractOptions& o) {
    const auto started = std::chrono::steady_clock::now();
    const WatermarkMode mode = o.blind    ? WatermarkMode::Blind
                               : o.robust ? WatermarkMode::Robust
                                          : WatermarkMode::ByteEcho;
    // These checks come before any input is opened, so a usage mistake is reported without
    // consuming standard input.
    if (mode == WatermarkMode::ByteEcho) {
        if (o.stream >= 0)
            return failWith(ErrorKind::Usage,
                            "extract: --stream is for --robust and --blind: the byte-echo "
                            "mode reads the marked MP3's companion WAVE file");
        if (o.marked == "-")
            return failWith(ErrorKind::Usage,
                            "extract: byte-echo mode reads the companion WAVE file beside the marked MP3, so "
                            "--marked cannot be standard input (robust and blind mode take -)");
    }
    // An empty output, "-" and a file name are three separate destinations. With an empty one both
    // flags are false, and the code below tests o.output.empty() for it.
    const bool toStdout = o.output == "-";
    const bool toFile = !o.output.empty() && !toStdout;
    // Blind mode reads no original: whatever --original says is left alone.
    const bool readsOriginal = extractNeeds(mode).original;
    // stdinOnce is given addresses, so the substitute for an ignored --original must be a named
    // object that outlives the call. With --blind, "--marked - --original -" therefore does not
    // count as reading standard input twice.
    const std::string none;
    if (const std::string twice = stdinOnce(
            "extract", {{"--marked", &o.marked}, {"--original", readsOriginal ? &o.original : &none}});
        !twice.empty())
        return failWith(ErrorKind::Usage, twice);

    // Declared before inputs, which is constructed with it; destruction runs in reverse, so the
    // console is still there while inputs is torn down.
    Console console;
    Inputs inputs(console);
    ExtractRequest request;
    request.mode = mode;
    auto marked = inputs.open(o.marked);
    if (!marked) return failWith(marked.failure());
    request.marked = *marked;
    if (readsOriginal) {
        auto original = inputs.open(o.original);
        if (!original) return failWith(original.failure());
        request.original = *original;
    }
    request.watermark = o.watermark;
    request.key = o.key;
    request.audioStream = o.stream;
    // Set for a real file only, so "-" is never handed on as a path. The bytes themselves are
    // written further down by writeFileAtomically.
    if (toFile) request.output = o.output;
    // Without --output there is no place for an image. A Usage failure from extractFile gets the
    // hint about --output added below.
    request.textOnly = o.output.empty();
    // The lambda limits the life of the progress line: it is destroyed as soon as extractFile
    // returns, before errors or results are printed.
    auto report = [&] {
        const ProgressLine progress("extracting from " + o.marked);
        return extractFile(request, progress.control(), &console);
    }();
    if (!report) {
        if (report.kind() == ErrorKind::Usage)
            return failWith(
                ErrorKind::Usage,
                "extract: " + report.error() + "; give --output FILE (or - for standard output) to store it");
        return failWith(inputs.named(report.failure()));
    }
    // Finding no watermark is a separate outcome from a failed run: the report exists, but carries
    // an error in notFound instead of usable bytes.
    if (!report->found) return failWith(inputs.named(report->notFound));
    const std::vector<std::uint8_t>& bytes = report->bytes;

    if (toFile) {
        if (Status s = writeFileAtomically(o.output, bytes); !s)
            return failWith(ErrorKind::Output, s.error());
    } else if (toStdout) {
        if (Status s = writeStdout(bytes); !s) return failWith(ErrorKind::Output, s.error());
    }
    console.flush();
    // Without --output a text goes to stdout, or inside the JSON object when that takes stdout.
    const std::string text = o.output.empty() ? textAsUtf8(bytes) : std::string();
    // With --json the text is left out here and placed in the object, so that stdout holds one
    // JSON object and nothing before it.
    if (o.output.empty() && !o.json) {
        const auto* p = reinterpret_cast<const uint8_t*>(text.data());
        if (Status s = writeStdout(std::span<const uint8_t>(p, text.size())); !s)
            return failWith(ErrorKind::Output, s.error());
    }
    // Not const, because the JSON branch adds the common fields to it in place.
    Said said = saidOf(*report);
    const std::optional<Verdict>& verdict = report->verdict;
    if (o.json) {
        nlohmann::json& j = said.fields;
        j["kind"] = kindName(*report);
        j["bytes"] = bytes.size();
        // Stays null for standard output and for a text without --output; putPath replaces it when
        // a file was written.
        j["output"] = nullptr;
        if (toFile) putPath(j, "output", o.output);
        if (o.output.empty()) j["text"] = text;
        if (verdict) j["verdict"] = verdictJson(*verdict);
        j["elapsed_ms"] = msSince(started);
        // With the watermark on stdout, the object goes to stderr.
        if (toStdout)
            std::fprintf(stderr, "%s\n", jsonLine(j).c_str());
        else if (Status s = printJson(j); !s)
            return failWith(ErrorKind::Output, s.error());
    } else {
        // The result line goes to stdout unless stdout carries the watermark itself.
        std::FILE* after = toFile ? stdout : stderr;
        // The "into FILE" string is a temporary that lives until the call ends, so its c_str() is
        // valid while fprintf runs.
        std::fprintf(after, "Recovered %zu bytes (%s) %s%s, %lld ms\n", bytes.size(), said.kind.c_str(),
                     toFile ? ("into " + o.output).c_str() : "on stdout", said.figures.c_str(),
                     msSince(started));
        // Buffered output may fail only when it is flushed, so the check is made here, before an
        // exit status is chosen.
        if (Status s = flushStream(after); !s) return failWith(s.failure());
    }
    if (!verdict) return kOk;
    // The verdict comes last, on stderr, whatever it is: a result that differs is kept for the user to look
    // at.
    std::fprintf(stderr, "sonavell-cli: %s\n", describeVerdict(*verdict).c_str());
    // A mismatch has its own status, and by now the recovered bytes have already been delivered.
    return verdict->matches() ? kOk : kMismatch;
}

}  // namespace

// CLI11 keeps references to the option fields, so they live in a shared object. The returned
// callback holds a copy of the pointer, which keeps the fields alive after this function returns.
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
    // Looks --robust up by name, so that flag must already be registered. It also means runExtract
    // never gets both flags from the parser.
    blind->excludes("--robust");
    // Tied to the blind flag through needs, so a key without --blind is rejected while parsing.
    cmd->add_option("--key", o->key, "blind mode's key file, as given to embed --blind --key")
        ->type_name("KEY")
        ->check(kNonEmpty)
        ->needs(blind);
    cmd->add_option("--stream", o->stream,
                    "robust and blind mode: read M's audio stream N, counted from 0 as in ffmpeg's 0:a:N "
                    "(default: the first)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    return [o] { return runExtract(*o); };
}

}  // namespace sonavell::cli
