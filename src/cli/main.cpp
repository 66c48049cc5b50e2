/*
 * Builds the command line, parses it once and runs the chosen command's work, whose result is the
 * exit status. The add functions register the commands and hand back their work before parsing,
 * and a command's index in all must equal the index of its work in runs. relaxForRobust has to run
 * between registration and the parse, because the parse is where required options are checked. A
 * parse error ends in failWith as one line on stderr.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/Allocator.h"
#include "cli/Commands.h"

#ifndef SONAVELL_VERSION
#define SONAVELL_VERSION "dev"
#endif

namespace sonavell::cli {

// With no default label, a compiler can warn when a new ErrorKind lacks a case; the return after
// the switch covers a value outside the enumerators.
int exitStatus(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Usage:
            return kUsage;
        case ErrorKind::Failed:  // a failure no layer classified is reported against the inputs
        case ErrorKind::ReadAudio:
        case ErrorKind::Input:
            return kInput;
        case ErrorKind::Watermark:
            return kWatermark;
        case ErrorKind::Output:
            return kOutput;
        case ErrorKind::Playback:
            return kPlayback;
        case ErrorKind::Cancelled:
            return kInterrupted;
    }
    return kInput;
}

int failWith(const Error& error) {
    std::fprintf(stderr, "sonavell-cli: %s\n", error.message.c_str());
    return exitStatus(error.kind);
}

namespace {

// Added to the help of the program and of each command, so it must be kept in step with ExitCode.
constexpr const char* kExitStatus =
    "Exit status:\n"
    "  0 success\n"
    "  2 usage error (unknown command or option, missing or bad value)\n"
    "  3 an input file is missing, unreadable, not a regular file, or not a supported audio file\n"
    "    (also a watermark or key file that cannot be read or is malformed)\n"
    "  4 the watermark is empty, larger than the capacity, does not fit the audio, or no watermark\n"
    "    is found in the marked audio (identify: a suspect not identified)\n"
    "  5 an output file could not be written, is a folder, or would replace an input\n"
    "  6 the file could not be played (no audio output, playback error)\n"
    "  7 extract: the recovered watermark differs from the given watermark file (the recovered\n"
    "    bytes are still written; the verdict line says how many bits differ)\n"
    "  130 stopped by Ctrl-C (play, batch)\n"
    "\n"
    "An option's value follows it as a separate word or after '='. Diagnostics go to stderr, results to\n"
    "stdout. See sonavell-cli COMMAND --help for a command's options.";

// Every required option or argument the chosen command lacks, in one line.
std::string missingOf(const CLI::App& cmd) {
    std::string names;
    for (const CLI::Option* opt : cmd.get_options()) {
        if (opt->get_required() && opt->count() == 0) names += (names.empty() ? "" : ", ") + opt->get_name();
    }
    return names;
}

// The one error line of a parse failure, led by the command it concerns.
std::string describe(const CLI::App& app, const CLI::ParseError& e) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const CLI::App* cmd = chosen.empty() ? nullptr : chosen.front();
    // CLI11's RequiredError names just the first option it finds missing, so the list is built
    // anew: embed lacking --alpha and --delay gives "embed: missing --alpha, --delay (see embed
    // --help)". When no required option is missing, the general message below serves.
    if (cmd != nullptr && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        if (const std::string missing = missingOf(*cmd); !missing.empty())
            return cmd->get_name() + ": missing " + missing + " (see " + cmd->get_name() + " --help)";
    }
    const std::string where = cmd != nullptr ? cmd->get_name() + ": " : std::string();
    const std::string help = cmd != nullptr ? cmd->get_name() + " --help" : std::string("--help");
    return where + e.what() + " (see " + help + ")";
}

}  // namespace

void relaxForRobust(CLI::App& app, int argc, char** argv) {
    bool robust = false, blind = false;
    // The help describes every mode: options only some modes need say which in their own text instead of
    // being marked REQUIRED.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool help = arg == "--help" || arg == "-h";
        robust = robust || arg == "--robust" || help;
        blind = blind || arg == "--blind" || help;
    }
    if ((!robust && !blind) || argc < 2) return;
    const std::string_view command = argv[1];
    const auto relax = [&](const char* sub, std::initializer_list<const char*> names) {
        if (command != sub) return;
        // get_option throws for a name the command did not register, so the lists below must match
        // what the add functions define.
        for (const char* name : names) app.get_subcommand(sub)->get_option(name)->required(false);
    };
    relax("embed", {"--alpha", "--delay"});
    relax("extract", {"--watermark"});
    // extract with --robust drops only --watermark; with --blind it drops --original as well. A
    // help request counts as both.
    if (blind) relax("extract", {"--original"});
}

}  // namespace sonavell::cli

int main(int argc, char** argv) {
    sonavell::keepLargeBlocksMapped();
    using namespace sonavell::cli;
    CLI::App app("Hides a text or GIF watermark in an MP3 file by echo hiding, and recovers it.",
                 "sonavell-cli");
    app.set_version_flag("--version", "sonavell-cli " SONAVELL_VERSION);
    app.require_subcommand(1);
    app.get_formatter()->column_width(26);
    std::vector<Run> runs;
    for (auto add : {addInfo, addDecode, addEmbed, addExtract, addPlay, addBatch, addCatalogue, addIdentify})
        runs.push_back(add(app));
    // The filter makes this list every registered command in order; without it only parsed ones
    // would be returned, and nothing is parsed yet.
    const std::vector<CLI::App*> all = app.get_subcommands([](CLI::App*) { return true; });
    app.footer(kExitStatus);
    for (CLI::App* cmd : all) {
        const std::string own = cmd->get_footer();
        cmd->footer(own.empty() ? std::string(kExitStatus) : own + "\n\n" + kExitStatus);
    }
    if (argc <= 1) {
        std::fputs(app.help().c_str(), stderr);
        return kUsage;
    }
    relaxForRobust(app, argc, argv);
    try {
        // Help and version requests are thrown as kinds of ParseError, so they must be caught
        // ahead of it; app.exit prints them and returns 0.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // argc is above 1 here, so argv[1] exists. A first word that is no option and chose no
        // command is reported as unknown: "embde" gives "unknown command 'embde'", while "--bogus"
        // goes to describe.
        const std::string first = argv[1];
        if (app.get_subcommands().empty() && !first.starts_with("-"))
            return failWith(sonavell::ErrorKind::Usage, "unknown command '" + first + "' (see --help)");
        return failWith(sonavell::ErrorKind::Usage, describe(app, e));
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i]->parsed()) return runs[i]();
    }
    return failWith(sonavell::ErrorKind::Usage, "no command given (see --help)");
}
