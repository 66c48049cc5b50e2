#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"

#ifndef SONAVELL_VERSION
#define SONAVELL_VERSION "dev"
#endif

namespace {

constexpr const char* kHelp =
    "Usage: sonavell-cli COMMAND [ARGS]\n"
    "\n"
    "Hides a text or GIF watermark in an MP3 file by echo hiding, and recovers it.\n"
    "\n"
    "Commands:\n"
    "  info IN                    print the decoded PCM format and the number of PCM bytes\n"
    "  decode IN OUT.wav          decode an MP3 file to a 16-bit WAVE file\n"
    "  embed --cover C.mp3 --watermark W.txt|W.gif --alpha 0.3|0.5|0.8 --delay 500..1000 --output OUT[.mp3]\n"
    "                             write OUT.mp3 and its companion OUT.wav with the watermark hidden.\n"
    "                             The delay is in microseconds, in steps of 100; \".mp3\" is appended to OUT\n"
    "                             unless it ends so. W may be at most C's file size / 400 bytes. A .txt\n"
    "                             watermark (extension exactly \"txt\") is a text of at most 10000 characters\n"
    "                             (line feeds not counted; a longer text is cut, with a warning) and is also\n"
    "                             written to watermark.txt in the working directory (give that file to\n"
    "                             extract as W when the text was cut).\n"
    "  extract --marked M.mp3 --original C.mp3 --watermark W [--output FILE]\n"
    "                             recover the watermark from M's companion M.wav, using the original cover C\n"
    "                             and the embedded watermark file W (its size gives the length; extension\n"
    "                             \"txt\" means text). FILE receives the recovered bytes exactly. Without\n"
    "                             FILE a text is printed on stdout in UTF-8 and nothing else: the progress\n"
    "                             lines (\"Mark = \" ...) then go to stderr; an image needs --output.\n"
    "                             The verdict follows on stderr: the recovered watermark matches W bit for\n"
    "                             bit (status 0), or N of M bits differ (status 7; FILE is still written).\n"
    "  play FILE                  play an MP3 file to the end (Ctrl-C stops it)\n"
    "  --help, --version\n"
    "\n"
    "Exit status:\n"
    "  0 success\n"
    "  2 usage error (unknown command or option, missing or bad value)\n"
    "  3 an input file is missing, unreadable, or not a supported audio file\n"
    "  4 the watermark is empty, larger than the capacity, does not fit the audio, or no watermark\n"
    "    is found in the marked audio\n"
    "  5 an output file could not be written\n"
    "  6 the file could not be played (no audio output, playback error)\n"
    "  7 extract: the recovered watermark differs from the given watermark file (the recovered\n"
    "    bytes are still written; the verdict line says how many bits differ)\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace sonavell::cli;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kHelp, stderr);
        return kUsage;
    }
    const std::string_view cmd = args.front();
    const Args rest(args.data() + 1, args.size() - 1);
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kHelp, stdout);
        return kOk;
    }
    if (cmd == "--version") {
        std::printf("sonavell-cli %s\n", SONAVELL_VERSION);
        return kOk;
    }
    if (cmd == "info") return cmdInfo(rest);
    if (cmd == "decode") return cmdDecode(rest);
    if (cmd == "embed") return cmdEmbed(rest);
    if (cmd == "extract") return cmdExtract(rest);
    if (cmd == "play") return cmdPlay(rest);
    std::fprintf(stderr, "sonavell-cli: unknown command '%s' (see --help)\n", std::string(cmd).c_str());
    return kUsage;
}
