#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "watermark/EchoEmbedding.h"
#include "watermark/EchoTask.h"
#include "Util/ManipulasiMP3.h"
#include "base/Numeric.h"
#include "Util/WatermarkPayload.h"
#include "cli/Commands.h"
#include "cli/Options.h"

namespace sonavell::cli {

namespace {

namespace fs = std::filesystem;

bool parseAlpha(const std::string& text, double& alpha) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    for (const double preset : kAlphaPresets) {
        if (v == preset) {
            alpha = preset;
            return true;
        }
    }
    return false;
}

bool parseDelay(const std::string& text, int& micros) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (v < 500 || v > 1000 || v % 100 != 0) return false;
    micros = v;
    return true;
}


}  // namespace

int cmdEmbed(Args args) {
    const auto started = std::chrono::steady_clock::now();
    auto options = parseOptions("embed", args, {"--cover", "--watermark", "--alpha", "--delay", "--output"});
    if (!options) return failWith(kUsage, options.error());
    auto cover = required("embed", *options, "--cover");
    auto watermark = required("embed", *options, "--watermark");
    auto alphaText = required("embed", *options, "--alpha");
    auto delayText = required("embed", *options, "--delay");
    auto outputText = required("embed", *options, "--output");
    for (const auto* r : {&cover, &watermark, &alphaText, &delayText, &outputText}) {
        if (!*r) return failWith(kUsage, r->error());
    }
    double alpha = 0;
    if (!parseAlpha(*alphaText, alpha)) {
        return failWith(kUsage, "embed: --alpha takes 0.3, 0.5 or 0.8, not '" + *alphaText + "'");
    }
    int delayMicros = 0;
    if (!parseDelay(*delayText, delayMicros)) {
        return failWith(kUsage, "embed: --delay takes 500, 600, 700, 800, 900 or 1000, not '" + *delayText + "'");
    }
    // As the save step of the window does: ".mp3" is appended unless the name already ends so (case matters).
    std::string output = *outputText;
    if (!output.ends_with(".mp3")) output += ".mp3";

    std::error_code ec;
    const fs::file_status coverStatus = fs::status(*cover, ec);
    if (!fs::exists(coverStatus)) return failWith(kInput, *cover + ": no such file");
    if (fs::is_directory(coverStatus)) return failWith(kInput, *cover + ": is a folder, not an MP3 file");
    const auto coverSize = fs::file_size(*cover, ec);
    if (ec) return failWith(kInput, *cover + ": cannot read (" + ec.message() + ")");
    // A cover that is not audio, or is cut before its first frame, is reported as such, not as a cover too
    // small for the watermark.
    if (Status s = ManipulasiMP3::probe(*cover); !s) return failWith(kInput, s.error());

    const std::string ext = extensionOf(fs::path(*watermark).filename().string());
    if (asciiLower(ext) != "txt" && asciiLower(ext) != "gif") {
        return failWith(kInput, *watermark + ": a watermark is a .txt or a .gif file");
    }
    const std::int64_t capacity = watermarkCapacity(static_cast<std::int64_t>(coverSize));
    const auto overCapacity = [&](std::uintmax_t size) {
        return failWith(kWatermark, *watermark + ": the watermark (" + std::to_string(size) +
                                        " bytes) is larger than the cover can take (" + std::to_string(capacity) +
                                        " bytes, its file size / 400)");
    };
    // A plain file is measured before it is read, so a huge one is refused without loading it.
    if (const auto size = fs::file_size(*watermark, ec); !ec && size > static_cast<std::uintmax_t>(capacity))
        return overCapacity(size);
    auto wmBytes = readWholeFile(*watermark);
    if (!wmBytes) return failWith(kInput, wmBytes.error());
    if (wmBytes->empty()) return failWith(kWatermark, *watermark + ": the watermark file is empty");
    if (static_cast<std::int64_t>(wmBytes->size()) > capacity) return overCapacity(wmBytes->size());
    if (fs::is_directory(output, ec)) return failWith(kOutput, output + ": is a folder");
    if (Status s = checkNotOverCover(output, *cover); !s) return failWith(kOutput, s.error());

    // Only a text with the extension "txt" exactly is a text; anything else is carried as raw bytes.
    const bool isText = ext == "txt";
    LoadedText text;
    std::vector<uint8_t> payload;
    if (isText) {
        text = loadTextWatermark(*wmBytes);
        payload.assign(text.latin1.begin(), text.latin1.end());
    } else {
        payload = std::move(*wmBytes);
    }

    std::ostream discard(nullptr);
    ManipulasiMP3 mp3(&std::cout, &discard);
    TaskStep step = TaskStep::ReadAudio;
    auto outcome = embedWatermark(mp3, *cover, payload, alpha, delayMicros, &step);
    if (!outcome) return failWith(step == TaskStep::Echo ? kWatermark : kInput, outcome.error());

    const fs::path companion = ManipulasiMP3::companionPath(output);
    const bool companionExisted = fs::exists(companion, ec);
    auto saved = mp3.Save(outcome->pcm, outcome->format, output, outcome->tags);
    if (!saved) {
        if (!companionExisted) fs::remove(companion, ec);
        return failWith(kOutput, saved.error());
    }
    if (isText) {
        // The embedded text, for the extraction later; like the window, a failure here is not an error.
        (void)writeWatermarkTxt(text.latin1);
        if (text.cut) {
            std::fprintf(stderr,
                         "sonavell-cli: warning: %s reaches the %d-character limit; its first %d characters "
                         "(%zu bytes, also in watermark.txt) are embedded\n",
                         watermark->c_str(), kMaxTextCharacters, kMaxTextCharacters, text.latin1.size());
        }
    }

    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("Embedded %zu bits into %s: delay %d bytes, SNR %.1f dB, %lld ms\n", outcome->bits, output.c_str(),
                outcome->delay.d, outcome->snrDb, static_cast<long long>(ms.count()));
    return kOk;
}

}  // namespace sonavell::cli
