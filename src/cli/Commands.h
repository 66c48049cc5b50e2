#pragma once
// Sub-commands of sonavell-cli. Each adds itself to the parser and returns the work to run once the
// arguments are parsed; the work prints at most one error line on stderr and returns an exit status.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/Result.h"

namespace CLI {
class App;
}

namespace sonavell::cli {

enum ExitCode : int {
    kOk = 0,
    kUsage = 2,          // unknown option, missing or bad value
    kInput = 3,          // an input file is missing, unreadable or not what it should be
    kWatermark = 4,      // the watermark is empty, too large, or does not fit the audio
    kOutput = 5,         // an output file could not be written
    kPlayback = 6,       // no audio output, or playback failed
    kMismatch = 7,       // the recovered watermark differs from the given watermark file
    kInterrupted = 130,  // stopped by Ctrl-C (128 + SIGINT), or cancelled
};

// The exit status of each kind of error: the command line's one table.
int exitStatus(ErrorKind kind);

// The command's one error line on stderr; returns the exit status of the error's kind.
int failWith(const Error& error);
inline int failWith(ErrorKind kind, const std::string& message) { return failWith(Error{kind, message}); }

using Run = std::function<int()>;

Run addInfo(CLI::App& app);       // info IN [--json]
Run addDecode(CLI::App& app);     // decode IN OUT.wav
Run addEmbed(CLI::App& app);      // embed --cover C --watermark W --alpha A --delay D --output OUT [--json]
Run addExtract(CLI::App& app);    // extract --marked M --original C --watermark W [--output FILE] [--json]
Run addPlay(CLI::App& app);       // play FILE
Run addBatch(CLI::App& app);      // batch MANIFEST [--jobs N] [--shard K/N] [--json]
Run addCatalogue(CLI::App& app);  // catalogue add PATH... | list | remove PATH... [--db FILE]
Run addIdentify(CLI::App& app);   // identify --db FILE SUSPECT... [--json]

// The options that robust or blind mode does not take are no longer required once "--robust" or
// "--blind" is on the line.
void relaxForRobust(CLI::App& app, int argc, char** argv);

}  // namespace sonavell::cli
