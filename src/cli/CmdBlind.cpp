// embed --blind and extract --blind: a short ID read back from the marked audio alone.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "audio/ManipulasiMP3.h"
#include "base/AtomicFile.h"
#include "cli/Commands.h"
#include "cli/Io.h"
#include "watermark/shared/Verdict.h"
#include "watermark/WatermarkExtract.h"
#include "watermark/shared/WatermarkPayload.h"
#include "watermark/WatermarkTask.h"
#include "watermark/blind/BlindOutcome.h"

namespace sonavell::cli {

namespace {

namespace fs = std::filesystem;

}  // namespace

// Turns the command's arguments into an EmbedRequest, lets embedFile do the embedding and saving,
// and prints the report as JSON or as one line. The strength is parsed before the cover is opened,
// so a wrong value is refused without reading standard input.
int runEmbedBlind(const BlindEmbedArgs& a) {
    const auto started = std::chrono::steady_clock::now();
    const auto strength = parseBlindStrength(a.strength.empty() ? "normal" : a.strength);
    if (!strength)
        return failWith(ErrorKind::Usage,
                        "embed: blind mode's --strength is gentle or normal, not '" + a.strength + "'");
    // "-" is standard input, read once into a file the readers take, as in the other modes.
    auto coverInput = Input::open(a.cover);
    if (!coverInput) return failWith(ErrorKind::Input, coverInput.error());
    EmbedRequest request;
    request.mode = WatermarkMode::Blind;
    request.cover = coverInput->path();
    request.coverName = a.cover;
    request.watermark = a.watermark;
    request.output = a.output;
    request.blind = {*strength, a.key};
    request.bitrate = {a.bitrate, -1};
    auto report = embedFile(request, nullptr);
    // embedFile was given the opened input's path, which for "-" is not what the user typed;
    // namingArg gets both so that the message can be put in terms of the argument.
    if (!report) return failWith(namingArg(report.failure(), *coverInput, a.cover));
    const std::string& output = report->output;
    // std::get throws if the report holds another mode's outcome, so this depends on request.mode
    // being Blind above. The reference points into report, which must outlive the printing.
    const BlindEmbedReport& r = std::get<BlindEmbedOutcome>(report->outcome).report;
    const std::string bitrate = report->bitrateText();
    // The rate counts a full block, not the payload given: with a limit of 16 bytes it is 128 bits
    // divided by the block's seconds, whether the ID has 4 bytes or 16.
    const double rate = 8.0 * kBlindMaxBytes / blindBlockSeconds();
    if (a.json) {
        // The key is reported as "built-in" or "file", never by its path or digits. An SNR that is
        // not finite becomes null, since JSON has no number for it.
        nlohmann::json j = {{"mode", "blind"},
                            {"strength", std::string(blindStrengthName(*strength))},
                            {"bytes", r.payloadBytes},
                            {"capacity", kBlindMaxBytes},
                            {"block_seconds", blindBlockSeconds()},
                            {"bit_rate", rate},
                            {"repetitions", r.blocks},
                            {"key", a.key.empty() ? "built-in" : "file"},
                            {"snr_db", std::isfinite(r.snrDb) ? nlohmann::json(r.snrDb) : nlohmann::json()},
                            {"limited_blocks", r.limitedBlocks},
                            {"bitrate", bitrate},
                            {"elapsed_ms", msSince(started)}};
        putPath(j, "output", output);
        const Status printed = printJson(j);
        return printed ? kOk : failWith(ErrorKind::Output, printed.error());
    }
    std::printf(
        "Embedded %zu bytes into %s (blind, %s): a %.1f s block repeated %.2f times, SNR %.1f dB, "
        "%zu limited stretches, %s, %lld ms\n",
        r.payloadBytes, output.c_str(), std::string(blindStrengthName(*strength)).c_str(),
        blindBlockSeconds(), r.blocks, r.snrDb, r.limitedBlocks, bitrate.c_str(), msSince(started));
    return kOk;
}

// Reads the ID back, delivers the bytes first and describes them afterwards. Where the bytes go
// decides which stream carries the description, so that a pipe reading the bytes gets nothing
// else.
int runExtractBlind(const BlindExtractArgs& a) {
    const auto started = std::chrono::steady_clock::now();
    auto markedInput = Input::open(a.marked);
    if (!markedInput) return failWith(ErrorKind::Input, markedInput.error());
    ExtractRequest request;
    request.mode = WatermarkMode::Blind;
    request.marked = markedInput->path();
    request.audioStream = a.stream;
    request.watermark = a.watermark;
    request.key = a.key;
    // "-" is not a file name: the request's output stays unset for it, and the bytes are written
    // to stdout further down.
    if (a.output != "-") request.output = a.output;
    // The lambda limits the progress line's life to the extraction, so it is gone before an error
    // or a result is printed.
    auto report = [&] {
        const ProgressLine progress("extracting from " + a.marked);
        return extractFile(request, progress.control(), nullptr);
    }();
    if (!report) return failWith(namingArg(report.failure(), *markedInput, a.marked));
    // Here the extraction ran to its end without finding a mark; the reason is in notFound, not in
    // failure(), which is for a run that broke off.
    if (!report->found) return failWith(namingArg(report->notFound, *markedInput, a.marked));
    const BlindDetection& found = report->as<BlindDetection>();
    const std::vector<std::uint8_t>& bytes = report->bytes;
    const bool toStdout = a.output.empty() || a.output == "-";
    if (!toStdout) {
        if (Status s = writeFileAtomically(a.output, bytes); !s)
            return failWith(ErrorKind::Output, s.error());
    } else if (!a.json || a.output == "-") {
        // An explicit "-" gets the bytes exactly as recovered, for a pipe or a file; with no
        // output named they are shown as UTF-8 text. Neither gets a line feed added.
        const std::string text =
            a.output == "-" ? std::string(bytes.begin(), bytes.end()) : textAsUtf8(bytes);
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (Status s = flushStream(); !s) return failWith(s.failure());
    }
    const std::optional<Verdict>& v = report->verdict;
    char figures[200];
    std::snprintf(
        figures, sizeof figures,
        "pilot score %.1f, speed %.4f, tempo %.4f, pitch %+.0f cents, coded-bit quality %.2f, %zu CRC "
        "checks",
        found.pilotZ, found.speed, found.tempo, found.pitchCents, found.quality,
        static_cast<std::size_t>(found.candidates));
    if (a.json) {
        // The offset is counted in samples, and the cast to double keeps the fraction of a second:
        // half of kBlindSampleRate gives 0.5.
        nlohmann::json j = {{"mode", "blind"},
                            {"kind", "text"},
                            {"bytes", bytes.size()},
                            {"output", nullptr},
                            {"pilot_z", found.pilotZ},
                            {"speed", found.speed},
                            {"tempo", found.tempo},
                            {"pitch_cents", found.pitchCents},
                            {"offset_seconds", static_cast<double>(found.offset) / kBlindSampleRate},
                            {"quality", found.quality},
                            {"raw_error_rate", found.rawErrorRate},
                            {"crc_checks", found.candidates},
                            {"elapsed_ms", msSince(started)}};
        // "output" stays null when none was named, and the text then travels inside the object;
        // otherwise it holds the argument, "-" included.
        if (!a.output.empty()) putPath(j, "output", a.output);
        if (a.output.empty()) j["text"] = textAsUtf8(bytes);
        if (v) j["verdict"] = verdictJson(*v);
        // With the bytes on stdout, the object goes to stderr.
        if (a.output == "-") {
            std::cerr << jsonLine(j) << std::endl;
        } else if (Status s = printJson(j); !s) {
            return failWith(ErrorKind::Output, s.error());
        }
    } else {
        std::ostream& after = toStdout ? std::cerr : std::cout;
        after << "Recovered " << bytes.size() << " bytes (blind) "
              << (toStdout ? std::string("on stdout") : "into " + a.output) << "; " << figures << ", "
              << msSince(started) << " ms" << std::endl;
    }
    // Without a verdict, recovering the bytes is success enough. With one, a mark that was read
    // but differs from the expected watermark ends in kMismatch, after the bytes have already been
    // delivered.
    if (!v) return kOk;
    std::cerr << "sonavell-cli: " << describeVerdict(*v) << std::endl;
    return v->matches() ? kOk : kMismatch;
}

}  // namespace sonavell::cli
