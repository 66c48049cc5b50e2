// embed --robust and extract --robust: the mark in the MP3 itself, found again with the original.
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <string_view>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "Util/ManipulasiMP3.h"
#include "Util/WatermarkPayload.h"
#include "base/AtomicFile.h"
#include "base/Numeric.h"
#include "cli/Commands.h"
#include "watermark/Verdict.h"
#include "watermark/robust/RobustTask.h"

namespace sonavell::cli {

namespace {

namespace fs = std::filesystem;

using Options = std::map<std::string, std::string, std::less<>>;

// Every argument a known "--name" followed by its value, each name at most once.
Result<Options> parseOptions(std::string_view command, Args args, std::initializer_list<std::string_view> known) {
    Options out;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string_view name = args[i];
        if (std::find(known.begin(), known.end(), name) == known.end())
            return fail(std::string(command) + ": unknown option '" + std::string(name) + "' (see --help)");
        if (i + 1 >= args.size()) return fail(std::string(command) + ": " + std::string(name) + " needs a value");
        if (!out.emplace(std::string(name), std::string(args[i + 1])).second)
            return fail(std::string(command) + ": " + std::string(name) + " is given twice");
    }
    return out;
}

Result<std::string> required(std::string_view command, const Options& options, std::string_view name) {
    const auto it = options.find(name);
    if (it == options.end()) return fail(std::string(command) + ": missing " + std::string(name) + " (see --help)");
    if (it->second.empty()) return fail(std::string(command) + ": " + std::string(name) + " is empty");
    return it->second;
}

long long msSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
        .count();
}

std::string latin1ToUtf8(const std::vector<uint8_t>& bytes) {
    std::string out;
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

int exitFor(RobustStep step) {
    switch (step) {
        case RobustStep::ReadAudio:
            return kInput;
        case RobustStep::Watermark:
            return kInput;
        case RobustStep::Echo:
            return kWatermark;
        case RobustStep::Write:
            return kOutput;
    }
    return kInput;
}

}  // namespace

int cmdEmbedRobust(Args args) {
    const auto started = std::chrono::steady_clock::now();
    auto options = parseOptions("embed", args, {"--cover", "--watermark", "--output", "--strength"});
    if (!options) return failWith(kUsage, options.error());
    auto cover = required("embed", *options, "--cover");
    auto watermark = required("embed", *options, "--watermark");
    auto outputText = required("embed", *options, "--output");
    for (const auto* r : {&cover, &watermark, &outputText}) {
        if (!*r) return failWith(kUsage, r->error());
    }
    RobustStrength strength = RobustStrength::Normal;
    if (const auto it = options->find("--strength"); it != options->end()) {
        const auto s = parseStrength(it->second);
        if (!s)
            return failWith(kUsage,
                            "embed: --strength takes gentle, normal or dense, not '" + it->second + "'");
        strength = *s;
    }
    const std::string output = markedFileName(*outputText).string();
    std::error_code ec;
    if (fs::is_directory(output, ec)) return failWith(kOutput, output + ": is a folder");
    if (Status s = ManipulasiMP3::probe(*cover); !s) return failWith(kInput, s.error());
    if (Status s = checkNotOverCover(output, *cover); !s) return failWith(kOutput, s.error());
    const std::string ext = asciiLower(extensionOf(fs::path(*watermark).filename().string()));
    if (ext != "txt" && ext != "gif")
        return failWith(kInput, *watermark + ": a watermark is a .txt or a .gif file");
    auto payload = robustPayloadFromFile(*watermark);
    if (!payload)
        return failWith(payload.error().ends_with("is empty") ? kWatermark : kInput, payload.error());

    RobustStep step = RobustStep::ReadAudio;
    auto outcome = robustEmbedFile(*cover, *payload, strength, output, &step);
    if (!outcome) return failWith(exitFor(step), outcome.error());
    const RobustEmbedReport& r = outcome->report;
    std::printf(
        "Embedded %zu bytes into %s (robust, %s): capacity %zu bytes, %.2f repetitions, SNR %.1f dB, "
        "%zu clipped samples, %lld ms\n",
        r.payloadBytes, output.c_str(), std::string(strengthName(strength)).c_str(), r.capacity,
        r.repetitions, r.snrDb, r.clipped, msSince(started));
    return kOk;
}

int cmdExtractRobust(Args args) {
    const auto started = std::chrono::steady_clock::now();
    auto options = parseOptions("extract", args, {"--marked", "--original", "--watermark", "--output"});
    if (!options) return failWith(kUsage, options.error());
    auto marked = required("extract", *options, "--marked");
    auto original = required("extract", *options, "--original");
    for (const auto* r : {&marked, &original}) {
        if (!*r) return failWith(kUsage, r->error());
    }
    std::string output, watermark;
    for (auto [name, value] : {std::pair{"--output", &output}, std::pair{"--watermark", &watermark}}) {
        if (!options->contains(name)) continue;
        auto v = required("extract", *options, name);
        if (!v) return failWith(kUsage, v.error());
        *value = *v;
    }
    std::error_code ec;
    if (!output.empty() && fs::is_directory(output, ec)) return failWith(kOutput, output + ": is a folder");

    // The watermark file is read before the long detection, so a wrong path fails at once.
    RobustPayload expected;
    if (!watermark.empty()) {
        auto w = robustPayloadFromFile(watermark);
        if (!w) return failWith(kInput, w.error());
        expected = std::move(*w);
    }

    RobustStep step = RobustStep::ReadAudio;
    auto found = robustExtractFile(*marked, *original, &step);
    if (!found) return failWith(exitFor(step), found.error());
    const RobustPayload& p = found->payload;
    const bool isText = p.type == RobustPayloadType::Text;
    if (output.empty() && !isText)
        return failWith(kUsage, "extract: the watermark is a GIF image; give --output FILE to store it");
    if (!output.empty()) {
        if (Status s = writeFileAtomically(output, p.bytes); !s) return failWith(kOutput, s.error());
    } else {
        const std::string text = latin1ToUtf8(p.bytes);
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (std::fflush(stdout) != 0) return failWith(kOutput, "cannot write to standard output");
    }
    std::ostream& after = output.empty() ? std::cerr : std::cout;
    after << "Recovered " << p.bytes.size() << " bytes (" << (isText ? "text" : "image") << ", robust, "
          << strengthName(found->strength) << ") "
          << (output.empty() ? std::string("on stdout") : "into " + output) << "; "
          << found->diagnostics.figures() << ", " << msSince(started) << " ms" << std::endl;
    if (watermark.empty()) return kOk;
    // The verdict comes last, on stderr; a result that differs is still written for the user to look at.
    const Verdict v = compareWithOriginal(p.bytes, expected.bytes);
    std::cerr << "sonavell-cli: " << describeVerdict(v) << std::endl;
    return v.matches() ? kOk : kMismatch;
}

}  // namespace sonavell::cli
