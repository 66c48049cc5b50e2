/*
 * Declares the embed command and runs it for the byte-echo, robust and blind modes. The parser
 * fills one set of options, which is turned into a request with the mode's own rules checked; the
 * cover is then opened and its path added, and the embedding runs under a progress line. The
 * report that comes back holds a different outcome for each mode, so a function per mode turns it
 * into JSON fields and a result line. Bit rate and elapsed time are added at the end, the same way
 * for all.
 */
#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Io.h"
#include "watermark/WatermarkTask.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell::cli {

namespace {

namespace fs = std::filesystem;

// Holds the options as parsed, before the mode is known. Zero or an empty string means not given:
// an empty strength becomes normal in robust and blind mode, and an empty key is reported as the
// built-in one.
struct EmbedOptions {
    std::string cover;
    std::string watermark;
    double alpha = 0;
    int delayMicros = 0;
    std::string output;
    bool json = false;
    bool robust = false;
    bool blind = false;
    std::string strength;
    std::string key;
    int bitrate = 0;
};

// A CLI11 validator: an empty string accepts the value, any other text is the complaint. The whole
// text must be a number, so "0.5x" fails because parsing stops before its end, while "0.50"
// passes, being the same double as 0.5.
std::string checkAlpha(const std::string& text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size()) {
        for (const double preset : kAlphaPresets) {
            if (v == preset) return {};
        }
    }
    return "takes 0.3, 0.5 or 0.8, not '" + text + "'";
}

// Works like checkAlpha, with a range and a step: 700 passes, 750 fails on the remainder 50, and
// 1100 is too large. from_chars takes no leading space or plus sign, so "+500" is refused too.
std::string checkDelay(const std::string& text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size() && v >= 500 && v <= 1000 && v % 100 == 0)
        return {};
    return "takes 500, 600, 700, 800, 900 or 1000, not '" + text + "'";
}

// The request the options ask for; a usage error for a choice the mode does not take.
Result<EmbedRequest> requestOf(const EmbedOptions& o) {
    // cover is left empty here, since the path is known once the input is open; runEmbed fills it
    // in. coverName keeps the argument as typed.
    EmbedRequest r;
    r.coverName = o.cover;
    r.watermark = o.watermark;
    r.output = o.output;
    if (o.robust) {
        const auto strength = parseStrength(o.strength.empty() ? "normal" : o.strength);
        if (!strength)
            return fail(ErrorKind::Usage,
                        "embed: --strength takes gentle, normal or dense, not '" + o.strength + "'");
        r.mode = WatermarkMode::Robust;
        r.strength = *strength;
    } else if (o.blind) {
        const auto strength = parseBlindStrength(o.strength.empty() ? "normal" : o.strength);
        if (!strength)
            return fail(ErrorKind::Usage,
                        "embed: blind mode's --strength is gentle or normal, not '" + o.strength + "'");
        r.mode = WatermarkMode::Blind;
        r.blind = {*strength, o.key};
    } else {
        // Byte-echo mode refuses these two options instead of ignoring them. Zero can stand for
        // "no bit rate" because the parser accepts 8 to 320. The mode is not set in this branch,
        // so it rests on EmbedRequest's default.
        if (o.bitrate != 0) return fail(ErrorKind::Usage, "embed: --bitrate needs --robust or --blind");
        if (!o.strength.empty()) return fail(ErrorKind::Usage, "embed: --strength needs --robust or --blind");
        r.echo = {o.alpha, o.delayMicros};
    }
    r.bitrate = {o.bitrate, -1};
    return r;
}

// What embed says of a mode's report: its own JSON fields, and its result line up to the bit rate and the
// time, which every mode ends with.
struct Said {
    nlohmann::json fields;
    std::string line;
};

// JSON has no infinity: an embedding that changed nothing audible has no finite SNR.
nlohmann::json snrJson(double snrDb) {
    return std::isfinite(snrDb) ? nlohmann::json(snrDb) : nlohmann::json();
}

// Byte-echo mode also keeps a text in watermark.txt, for the extraction later; a failure there does not
// undo the embedding, but it is said, and the file is never named as written.
Said echoSaid(const EmbedRequest& request, const WatermarkReport& report) {
    // Besides wording the report, this writes watermark.txt, so it is to be called once per
    // embedding and after it has succeeded. Warnings go to stderr, which keeps the JSON on stdout
    // a single object.
    const Payload& payload = report.payload;
    const StreamEmbedOutcome& outcome = std::get<StreamEmbedOutcome>(report.outcome);
    const bool isText = payload.kind == WatermarkKind::text;
    bool txtWritten = false;
    if (isText) {
        const Status txt = writeWatermarkTxt(std::string(payload.bytes.begin(), payload.bytes.end()));
        txtWritten = txt.ok();
        if (!txtWritten)
            std::fprintf(stderr, "sonavell-cli: warning: watermark.txt was not written: %s\n",
                         txt.error().c_str());
        // The remark about watermark.txt is added only if the file was written just now, so this
        // warning cannot contradict the one above.
        if (payload.cut) {
            std::fprintf(stderr,
                         "sonavell-cli: warning: %s reaches the %d-character limit; its first %d characters "
                         "(%zu bytes%s) are embedded\n",
                         request.watermark.c_str(), kMaxTextCharacters, kMaxTextCharacters,
                         payload.bytes.size(), txtWritten ? ", also in watermark.txt" : "");
        }
    }
    const PcmFormat& f = outcome.format;
    Said said{{{"format",
                {{"encoding", f.encoding},
                 {"sample_rate", f.sampleRate},
                 {"channels", f.channels},
                 {"sample_size_bits", f.sampleSizeInBits}}},
               {"kind", isText ? "text" : "image"},
               {"bits", outcome.bits},
               {"alpha", request.echo.alpha},
               {"delay_us", request.echo.delayMicros},
               {"delay_bytes", outcome.delay.d},
               {"snr_db", snrJson(outcome.snrDb)}},
              formatted("Embedded %zu bits into %s: delay %d bytes, SNR %.1f dB", outcome.bits,
                        report.output.c_str(), outcome.delay.d, outcome.snrDb)};
    putPath(said.fields, "companion", report.companion.string());
    if (isText) {
        // For a text the key is present even when the write failed, as null; for an image it is
        // missing altogether.
        said.fields["watermark_txt"] = txtWritten ? nlohmann::json("watermark.txt") : nlohmann::json(nullptr);
        said.fields["text_cut"] = payload.cut;
    }
    return said;
}

// Supplies robust mode's fields and line. std::get throws if the outcome is another mode's, so it
// must be reached through saidOf's switch. The strength comes from the request, as resolved, so an
// omitted option shows as normal.
Said robustSaid(const EmbedRequest& request, const WatermarkReport& report) {
    const RobustEmbedReport& r = std::get<RobustEmbedOutcome>(report.outcome).report;
    const std::string strength(strengthName(request.strength));
    return {
        {{"mode", "robust"},
         {"strength", strength},
         {"bytes", r.payloadBytes},
         {"capacity", r.capacity},
         {"repetitions", r.repetitions},
         {"snr_db", snrJson(r.snrDb)},
         {"clipped", r.clipped},
         {"shortest_excerpt_s", r.shortestExcerpt}},
        formatted("Embedded %zu bytes into %s (robust, %s): capacity %zu bytes, %.2f repetitions, SNR %.1f "
                  "dB, %zu clipped samples, any %.0f s of it carries the payload",
                  r.payloadBytes, report.output.c_str(), strength.c_str(), r.capacity, r.repetitions, r.snrDb,
                  r.clipped, r.shortestExcerpt)};
}

// Words the blind outcome. bit_rate is that of a full block, 8 bits for each of kBlindMaxBytes
// over the block's length, so a shorter ID does not lower it. For the key it tells just whether a
// file was named.
Said blindSaid(const EmbedRequest& request, const WatermarkReport& report) {
    const BlindEmbedReport& r = std::get<BlindEmbedOutcome>(report.outcome).report;
    const std::string strength(blindStrengthName(request.blind.strength));
    return {
        {{"mode", "blind"},
         {"strength", strength},
         {"bytes", r.payloadBytes},
         {"capacity", kBlindMaxBytes},
         {"block_seconds", blindBlockSeconds()},
         {"bit_rate", 8.0 * kBlindMaxBytes / blindBlockSeconds()},
         {"repetitions", r.blocks},
         {"key", request.blind.key.empty() ? "built-in" : "file"},
         {"snr_db", snrJson(r.snrDb)},
         {"limited_blocks", r.limitedBlocks}},
        formatted("Embedded %zu bytes into %s (blind, %s): a %.1f s block repeated %.2f times, SNR %.1f dB, "
                  "%zu limited stretches",
                  r.payloadBytes, report.output.c_str(), strength.c_str(), blindBlockSeconds(), r.blocks,
                  r.snrDb, r.limitedBlocks)};
}

// Chooses by the mode in the report, which is the one that matches the outcome held. There is no
// default, so a compiler can warn when a new mode has no case; such a mode would fall through to
// echoSaid, whose std::get would throw.
Said saidOf(const EmbedRequest& request, const WatermarkReport& report) {
    switch (report.mode()) {
        case WatermarkMode::Robust:
            return robustSaid(request, report);
        case WatermarkMode::Blind:
            return blindSaid(request, report);
        case WatermarkMode::ByteEcho:
            break;
    }
    return echoSaid(request, report);
}

// The file embedFile saves, for the progress line: byte-echo mode always writes an MP3.
fs::path savedName(const EmbedRequest& request) {
    // Used for display alone; embedFile gets the name as typed in request.output. The two helpers
    // have to follow the naming rules used for saving, or the progress line would show another
    // file.
    return request.mode == WatermarkMode::ByteEcho ? markedFileName(request.output)
                                                   : markedOutputName(request.output);
}

// Carries one embedding from options to exit status. The options are checked first, so a usage
// error neither opens the cover nor reads standard input. The clock starts before that, so the
// time shown includes reading the input.
int runEmbed(const EmbedOptions& o) {
    const auto started = std::chrono::steady_clock::now();
    auto request = requestOf(o);
    if (!request) return failWith(request.failure());
    Console console;
    // Built on the console and declared after it, so it is destroyed first. It must last until
    // named() has put a failure in terms of the user's arguments.
    Inputs inputs(console);
    auto cover = inputs.open(o.cover);
    if (!cover) return failWith(cover.failure());
    request->cover = *cover;
    // The progress line ends with the lambda, before any error, warning or result is printed.
    auto report = [&] {
        const ProgressLine progress("embedding into " + o.cover + " and saving " +
                                    savedName(*request).string());
        return embedFile(*request, &console, progress.control());
    }();
    if (!report) return failWith(inputs.named(report.failure()));
    console.flush();
    // Must come after the check on report, which it dereferences, and before either form of
    // output: in byte-echo mode this call also writes watermark.txt.
    Said said = saidOf(*request, *report);
    const std::string bitrate = report->bitrateText();
    if (o.json) {
        putPath(said.fields, "output", report->output);
        said.fields["bitrate"] = bitrate;
        said.fields["elapsed_ms"] = msSince(started);
        if (Status s = printJson(said.fields); !s) return failWith(ErrorKind::Output, s.error());
        return kOk;
    }
    // Appends what the modes share to the mode's own line, giving "Embedded ..., SNR 30.0 dB, <bit
    // rate>, 1200 ms".
    std::printf("%s, %s, %lld ms\n", said.line.c_str(), bitrate.c_str(), msSince(started));
    if (Status s = flushStream(); !s) return failWith(s.failure());
    return kOk;
}

}  // namespace

// Declares the options and returns the function that runs the command. CLI11 keeps references to
// the fields of o, so the captured shared_ptr has to keep the object alive through parsing and
// running.
Run addEmbed(CLI::App& app) {
    auto o = std::make_shared<EmbedOptions>();
    CLI::App* cmd =
        app.add_subcommand("embed", "Write OUT.mp3 and its companion OUT.wav with the watermark hidden");
    cmd->footer(
        "A .txt watermark (extension exactly \"txt\") is a text of at most 10000 characters (line feeds not\n"
        "counted; a longer text is cut, with a warning) and is also written to watermark.txt in the working\n"
        "directory (give that file to extract as W when the text was cut), unless a watermark.txt that\n"
        "another run wrote, or the user's own, is there: it is left as it is, with a warning. Any other\n"
        "watermark is carried as raw bytes. W may be at most C's file size / 400 bytes.\n"
        "\n"
        "--json prints one JSON object on stdout instead of the result line, with the fields output,\n"
        "companion, format {encoding, sample_rate, channels, sample_size_bits}, kind (text or image), bits,\n"
        "alpha, delay_us, delay_bytes, snr_db (null when infinite), elapsed_ms, and for a text "
        "watermark_txt\n"
        "(null when it was not written, with a warning) and text_cut. With --robust the fields are\n"
        "mode (robust), output, strength, bytes, capacity, repetitions, snr_db, clipped, "
        "shortest_excerpt_s,\n"
        "bitrate and elapsed_ms. With --blind they are mode (blind), output, strength, bytes, capacity,\n"
        "block_seconds, bit_rate, repetitions, key, snr_db, limited_blocks, bitrate and elapsed_ms.\n"
        "bitrate (every mode) is the marked MP3's: LAME's default in byte-echo mode, the cover's own class\n"
        "(or --bitrate) in robust and blind mode.");
    cmd->add_option("--cover", o->cover,
                    "cover MP3 file (robust and blind mode: any audio file FFmpeg reads, e.g. a WAVE, FLAC "
                    "or M4A master); - reads standard input")
        ->required()
        ->type_name("C.mp3")
        ->check(kNonEmpty);
    cmd->add_option("--watermark", o->watermark, "watermark file, .txt or .gif")
        ->required()
        ->type_name("W")
        ->check(kNonEmpty);
    cmd->add_option("--alpha", o->alpha, "echo amplitude: 0.3, 0.5 or 0.8 (required without --robust)")
        ->required()
        ->type_name("A")
        ->check(CLI::Validator(checkAlpha, ""));
    cmd->add_option("--delay", o->delayMicros,
                    "echo delay in microseconds: 500 to 1000 in steps of 100 (required without --robust)")
        ->required()
        ->type_name("D")
        ->check(CLI::Validator(checkDelay, ""));
    cmd->add_option("--output", o->output,
                    "marked MP3 file; \".mp3\" is appended unless it ends so (robust and blind mode: a name "
                    "ending .wav or .flac writes a WAVE or FLAC file instead)")
        ->required()
        ->type_name("OUT")
        ->check(kNonEmpty);
    cmd->add_flag("--json", o->json, "print the result as one JSON object (fields below)");
    CLI::Option* robust =
        cmd->add_flag("--robust", o->robust,
                      "robust mode: the mark lives in OUT.mp3 itself and survives re-encoding and "
                      "edits; no companion, no --alpha or --delay");
    CLI::Option* blind = cmd->add_flag("--blind", o->blind,
                                       "blind mode: a watermark of at most 16 bytes in OUT.mp3 itself, read "
                                       "back without the original; no companion, no --alpha or --delay");
    // An exclusion works in both directions in CLI11, so stating it once is enough; requestOf can
    // test robust and then blind without a case for both.
    blind->excludes(robust);
    // The list is the union of both modes' strengths, because the parser checks the value without
    // regard to the mode. "dense" with --blind therefore gets past this point and is left to
    // requestOf.
    cmd->add_option("--strength", o->strength,
                    "robust mode's strength: gentle, normal (default) or dense; blind mode's: gentle or "
                    "normal (default)")
        ->type_name("S")
        ->check(CLI::IsMember({"gentle", "normal", "dense"}, CLI::ignore_case));
    // The dependency goes one way: --key without --blind is an error, while --blind without --key
    // is allowed and leaves the key empty.
    cmd->add_option("--key", o->key, "blind mode's key: a file of 32 hexadecimal digits (128 bits)")
        ->type_name("KEY")
        ->check(kNonEmpty)
        ->needs(blind);
    // The lower bound of 8 keeps 0 free to mean "not given". That the option needs robust or blind
    // mode is checked in requestOf, as needs() would demand both flags.
    cmd->add_option("--bitrate", o->bitrate,
                    "robust and blind mode: the marked MP3's constant bit rate in kbit/s (default: the "
                    "cover's own)")
        ->type_name("KBPS")
        ->check(CLI::Range(8, 320));
    cmd->get_option("--alpha")->excludes(robust)->excludes(blind);
    cmd->get_option("--delay")->excludes(robust)->excludes(blind);
    return [o] { return runEmbed(*o); };
}

}  // namespace sonavell::cli
