/*
 * Decodes an MP3 or WAVE input to PCM and writes it as a WAVE file or to standard output. The
 * parsed names go to runDecode, which decodes the whole input first and then takes one of two
 * routes. A named output is written directly, while "-" goes through a file in a scratch folder
 * that is copied out and removed on return.
 */
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "cli/Io.h"
#include "codec/WaveFile.h"

namespace sonavell::cli {

namespace {

namespace fs = std::filesystem;

struct DecodeOptions {
    std::string in;
    std::string out;
};

// A temporary folder that goes with everything in it.
class ScratchDir {
public:
    // mkdtemp replaces the XXXXXX in name itself, so path_ is set only after it succeeds. An empty
    // path_ is the sign of failure that runDecode tests for.
    ScratchDir() {
        std::string name = (fs::temp_directory_path() / "sonavell-decode-XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr) path_ = name;
    }
    ~ScratchDir() {
        std::error_code ec;
        // An empty path means that no folder was made. The error_code overload keeps a failed
        // deletion from throwing out of the destructor.
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // Two copies would share one folder, and the first to go would delete it under the other.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

int runDecode(const DecodeOptions& o) {
    Console console;
    auto decoded = decodeInput(o.in, console);
    if (!decoded) return failWith(decoded.failure());
    const PcmBytes& pcm = decoded->pcm;
    const PcmFormat& format = decoded->format;
    const int rate = static_cast<int>(format.sampleRate);
    if (o.out != "-") {
        if (Status s = writeWaveFile(o.out, pcm, rate, format.channels); !s)
            return failWith(ErrorKind::Output, s.error());
        console.flush();
        return kOk;
    }
    // The WAVE header holds the sizes, so the file is made whole before any of it goes out.
    ScratchDir scratch;
    if (scratch.path().empty())
        return failWith(ErrorKind::Output, "cannot make a temporary folder for standard output");
    const fs::path wave = scratch.path() / "out.wav";
    if (Status s = writeWaveFile(wave, pcm, rate, format.channels); !s)
        return failWith(ErrorKind::Output, s.error());
    if (Status s = copyFileToStdout(wave); !s) return failWith(ErrorKind::Output, s.error());
    console.flush();
    return kOk;
}

}  // namespace

Run addDecode(CLI::App& app) {
    auto o = std::make_shared<DecodeOptions>();
    CLI::App* cmd = app.add_subcommand("decode", "Decode an MP3 file to a 16-bit WAVE file");
    cmd->add_option("IN", o->in, "MP3 or WAVE file to read; - reads standard input")
        ->required()
        ->check(kNonEmpty);
    cmd->add_option("OUT", o->out, "WAVE file to write; - writes standard output")
        ->required()
        ->check(kNonEmpty);
    return [o] { return runDecode(*o); };
}

}  // namespace sonavell::cli
