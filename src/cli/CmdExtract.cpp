#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "watermark/EchoExtraction.h"
#include "watermark/EchoTask.h"
#include "watermark/Verdict.h"
#include "base/AtomicFile.h"
#include "Util/ManipulasiMP3.h"
#include "cli/Commands.h"
#include "cli/Options.h"

namespace sonavell::cli {

namespace {

namespace fs = std::filesystem;

// A text watermark holds one ISO-8859-1 character per byte.
std::string latin1ToUtf8(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}  // namespace

int cmdExtract(Args args) {
    const auto started = std::chrono::steady_clock::now();
    auto options = parseOptions("extract", args, {"--marked", "--original", "--watermark", "--output"});
    if (!options) return failWith(kUsage, options.error());
    auto marked = required("extract", *options, "--marked");
    auto original = required("extract", *options, "--original");
    auto watermark = required("extract", *options, "--watermark");
    for (const auto* r : {&marked, &original, &watermark}) {
        if (!*r) return failWith(kUsage, r->error());
    }
    const bool toFile = options->contains("--output");
    std::string output;
    if (toFile) {
        auto o = required("extract", *options, "--output");
        if (!o) return failWith(kUsage, o.error());
        output = *o;
    }

    auto length = getWMLength(*watermark);
    if (!length) return failWith(kInput, length.error());
    const bool isText = length->ext == "txt";
    if (!toFile && !isText) {
        return failWith(kUsage, "extract: the watermark is not a text (extension '" + length->ext +
                                    "'); give --output FILE to store it");
    }
    std::error_code ec;
    if (toFile && fs::is_directory(output, ec)) return failWith(kOutput, output + ": is a folder");
    const fs::path companion = ManipulasiMP3::companionPath(*marked);
    if (!fs::exists(companion, ec)) {
        return failWith(kInput, *marked + ": no companion WAVE file " + companion.string() +
                                    " (the byte-echo watermark lives only in the companion WAVE file that embed "
                                    "writes beside the marked MP3; a decode of the MP3 does not carry it)");
    }

    // With the text going to stdout, every other line goes to stderr so that stdout is the text alone. Those
    // lines are held back until the extraction succeeds: a failure leaves its one error line on stderr.
    std::ostringstream held;
    std::ostream& console = toFile ? static_cast<std::ostream&>(std::cout) : held;
    std::ostream discard(nullptr);
    ManipulasiMP3 mp3(&console, &discard);
    TaskStep step = TaskStep::ReadAudio;
    auto outcome = extractWatermark(mp3, *marked, *original, *watermark, &console, &step);
    if (!outcome) return failWith(step == TaskStep::Echo ? kWatermark : kInput, outcome.error());
    if (!toFile) std::cerr << held.str();
    std::ostream& after = toFile ? static_cast<std::ostream&>(std::cout) : std::cerr;

    if (toFile) {
        if (Status s = writeFileAtomically(output, outcome->bytes); !s) return failWith(kOutput, s.error());
    } else {
        const std::string text = latin1ToUtf8(outcome->bytes);
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (std::fflush(stdout) != 0) return failWith(kOutput, "cannot write to standard output");
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    after << "Recovered " << outcome->bytes.size() << " bytes (" << outcome->bits << " bits, "
          << (isText ? "text" : "image") << ") " << (toFile ? "into " + output : std::string("on stdout"))
          << ", mark " << outcome->mark << ", " << ms.count() << " ms" << std::endl;
    // The verdict comes last, on stderr, whatever it is: a result that differs is kept for the user to look at.
    std::cerr << "sonavell-cli: " << describeVerdict(outcome->verdict) << std::endl;
    return outcome->verdict.matches() ? kOk : kMismatch;
}

}  // namespace sonavell::cli
