// catalogue add|list|remove: the fingerprint catalogue of originals; identify: a found copy's original
// and recipient.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/Identify.h"
#include "catalogue/LeakReport.h"
#include "catalogue/WorkPool.h"
#include "cli/Commands.h"
#include "cli/Io.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell::cli {

namespace {

namespace fs = std::filesystem;

// One object serves all three subcommands: add and remove share paths, add and list share json.
// The catalogue file has three fields because the defaults differ: an empty db makes add derive
// the place from its first path, while list and remove start from the plain file name. A jobs of 0
// stands for defaultJobs().
struct CatalogueArgs {
    std::vector<std::string> paths;
    std::string db, listDb = kCatalogueFileName, removeDb = kCatalogueFileName;
    int jobs = 0;
    bool json = false;
};

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60". Minutes are not
// carried into hours: 3725.4 gives "62:05".
std::string duration(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// An existing catalogue file: list, remove and identify never create one by mistake.
Result<Catalogue> openExisting(const std::string& db) { return Catalogue::open(db, CatalogueOpen::Existing); }

// An explicit db wins. Otherwise the catalogue goes into the first path if that is a folder, or
// beside it if it is a file: "music" and "music/a.mp3" both lead to the music folder, and a bare
// "a.mp3" to the working folder. The error_code overload keeps a missing path from throwing; it
// counts as a file.
std::string defaultDb(const std::string& db, const std::vector<std::string>& paths) {
    if (!db.empty()) return db;
    std::error_code ec;
    const fs::path first = paths.empty() ? fs::path(".") : fs::path(paths.front());
    const fs::path folder = fs::is_directory(first, ec) ? first : first.parent_path();
    return (folder.empty() ? fs::path(kCatalogueFileName) : folder / kCatalogueFileName).string();
}

// These words are part of the output, both as the JSON status and at the start of each text line.
// Failed leaves the switch so that the function has a return on every path.
const char* addStateName(AddState s) {
    switch (s) {
        case AddState::Added:
            return "added";
        case AddState::Updated:
            return "updated";
        case AddState::Unchanged:
            return "unchanged";
        case AddState::Failed:
            break;
    }
    return "failed";
}

// Fingerprints the paths into the catalogue and reports each file through the callback while the
// work goes on. One bad file does not end the run: its error is shown at once, and the exit status
// is settled from the collected results afterwards.
int runAdd(const CatalogueArgs& a) {
    if (a.jobs < 0)
        return failWith(ErrorKind::Usage, "catalogue add: --jobs takes a number of threads, 1 or more");
    const std::string dbFile = defaultDb(a.db, a.paths);
    auto cat = Catalogue::open(dbFile);
    if (!cat) return failWith(cat.failure());
    std::vector<fs::path> inputs(a.paths.begin(), a.paths.end());
    std::size_t counts[4] = {};
    const Error* first = nullptr;
    bool outputFailed = false;
    const auto results = cat->add(inputs, a.jobs == 0 ? defaultJobs() : a.jobs, [&](const AddResult& r) {
        // The state is the index, and the summary reads the four slots as added, updated,
        // unchanged and failed, so AddState's values must keep that order. The counters are
        // touched without a lock, which relies on add making these calls one at a time.
        ++counts[static_cast<int>(r.state)];
        if (a.json) {
            nlohmann::json j = {{"status", addStateName(r.state)}};
            putPath(j, "path", r.path.string());
            if (r.error) j["error"] = jsonText(r.error->message);
            // A return here would leave just the callback, so the failure is remembered and turned
            // into an exit status after the run.
            if (!printJson(j)) outputFailed = true;
        } else if (r.error) {
            std::fprintf(stderr, "sonavell-cli: %s\n", r.error->message.c_str());
        } else if (r.state != AddState::Unchanged) {
            std::printf("%s %s\n", addStateName(r.state), r.path.c_str());
        }
        // Each line as its row is committed, for whoever follows the output.
        std::fflush(stdout);
    });
    // Takes the first error in the order of the results, not in the order the callback saw them.
    // The pointer refers into results, which lives until the function returns.
    for (const AddResult& r : results)
        if (r.error && first == nullptr) first = &*r.error;
    auto all = cat->list();
    // With --json the summary goes to stderr, which leaves stdout with nothing but objects. A
    // catalogue that cannot be listed at this point shows as 0 originals and does not fail the
    // run.
    std::fprintf(a.json ? stderr : stdout,
                 "%s: %zu added, %zu updated, %zu unchanged, %zu failed; %zu originals\n", dbFile.c_str(),
                 counts[0], counts[1], counts[2], counts[3], all ? all->size() : 0);
    // Lost output outranks the files' own errors: a reader of stdout could not have seen them all.
    if (Status s = flushStream(); !s || outputFailed)
        return failWith(ErrorKind::Output, "cannot write to standard output");
    return first != nullptr ? exitStatus(first->kind) : kOk;
}

// Prints one line or one JSON object per original. The text form is tab-separated with a rounded
// duration; the JSON form keeps the seconds as stored. An empty catalogue prints nothing and
// succeeds.
int runList(const CatalogueArgs& a) {
    auto cat = openExisting(a.listDb);
    if (!cat) return failWith(cat.failure());
    auto all = cat->list();
    if (!all) return failWith(all.failure());
    for (const CatalogueEntry& e : *all) {
        if (a.json) {
            nlohmann::json j = {{"size", e.size},
                                {"seconds", e.seconds},
                                {"format", e.format},
                                {"fingerprint_items", e.items}};
            putPath(j, "path", e.path.string());
            if (Status s = printJson(j); !s) return failWith(ErrorKind::Output, s.error());
        } else {
            std::printf("%s\t%s\t%s\n", e.path.c_str(), duration(e.seconds).c_str(), e.format.c_str());
        }
    }
    if (Status s = flushStream(); !s) return failWith(s.failure());
    return kOk;
}

// Removes each path in turn and names every stored file that went, since one folder may stand for
// many. A path that matches nothing is noted and the rest are still handled; an error from the
// catalogue itself stops the loop.
int runRemove(const CatalogueArgs& a) {
    auto cat = openExisting(a.removeDb);
    if (!cat) return failWith(cat.failure());
    std::string unknown;
    for (const std::string& p : a.paths) {
        auto removed = cat->remove(p);
        if (!removed) return failWith(removed.failure());
        // Joins the unmatched paths with commas, as in "a.mp3, b.mp3", for a single message after
        // the loop.
        if (removed->empty()) unknown += (unknown.empty() ? "" : ", ") + p;
        for (const fs::path& r : *removed) std::printf("removed %s\n", r.c_str());
    }
    // The removed lines are flushed before the complaint about unknown paths, so a failure to
    // write them is reported first.
    if (Status s = flushStream(); !s) return failWith(s.failure());
    if (!unknown.empty())
        return failWith(ErrorKind::Input, "catalogue remove: not in the catalogue: " + unknown);
    return kOk;
}

// An empty report means that no leak report is wanted. tries limits how many candidate originals
// the extraction is run against, and runIdentify refuses values below 1.
struct IdentifyArgs {
    std::vector<std::string> suspects;
    std::string db;
    int tries = 3;
    bool json = false;
    std::string report;
};

// The JSON spelling of a verdict, which scripts compare against and the command's footer lists. A
// suspect that could not be examined has no verdict here; runIdentify writes "error" for it.
const char* verdictCode(IdentifyVerdict v) {
    switch (v) {
        case IdentifyVerdict::Identified:
            return "identified";
        case IdentifyVerdict::NotInCatalogue:
            return "not_in_catalogue";
        case IdentifyVerdict::NoMark:
            break;
    }
    return "no_mark";
}

// Handles the suspects one after another against a single open catalogue. A suspect that cannot be
// examined does not stop the others, but a failure to write the results or the leak report ends
// the run at once.
int runIdentify(const IdentifyArgs& a) {
    if (a.tries < 1) return failWith(ErrorKind::Usage, "identify: --tries takes 1 or more");
    // The report is one file, and each suspect would write to the same path, so the choice is
    // refused before the catalogue is opened.
    if (!a.report.empty() && a.suspects.size() != 1)
        return failWith(ErrorKind::Usage, "identify: --report takes one SUSPECT");
    auto cat = openExisting(a.db);
    if (!cat) return failWith(cat.failure());
    int status = kOk;
    for (const std::string& suspect : a.suspects) {
        auto r = identify(*cat, suspect, {static_cast<std::size_t>(a.tries)});
        if (!r) {
            // The message names the suspect already.
            const int s = failWith(r.failure());
            // The first bad status is kept: if the first suspect has no mark and the second cannot
            // be read, the exit status is the first one's.
            if (status == kOk) status = s;
            if (a.json) {
                nlohmann::json j = {{"verdict", "error"}, {"error", jsonText(r.error())}};
                putPath(j, "suspect", suspect);
                if (!printJson(j)) return failWith(ErrorKind::Output, "cannot write to standard output");
            }
            continue;
        }
        if (!a.report.empty()) {
            // Written for whatever verdict was reached, so a suspect without a mark gets its
            // report too; one that failed above does not.
            if (Status s = writeLeakReport(a.report, {suspect, *r, SONAVELL_VERSION}); !s)
                return failWith(s.failure());
        }
        // False without a payload as well as for an image, so the places that use it must first
        // know that there is a payload.
        const bool text = r->payload && r->payload->type == PayloadType::Text;
        std::string said;
        // Each verdict promises certain fields, which are used unchecked: Identified needs
        // original and payload, NoMark needs at least one candidate. A change to identify() must
        // keep this; diagnostics alone may be absent.
        switch (r->verdict) {
            case IdentifyVerdict::Identified:
                said = "original " + r->original->entry.path.string() + ", recipient " +
                       (text ? "\"" + textAsUtf8(r->payload->bytes) + "\""
                             : "an image of " + std::to_string(r->payload->bytes.size()) + " bytes");
                break;
            case IdentifyVerdict::NotInCatalogue:
                said = "not in the catalogue";
                break;
            case IdentifyVerdict::NoMark:
                said = "in the catalogue, no mark found (closest original " +
                       r->candidates.front().entry.path.string() + "; " +
                       (r->diagnostics ? r->diagnostics->line() : std::string()) + ")";
                break;
        }
        if (a.json) {
            nlohmann::json candidates = nlohmann::json::array();
            for (const CatalogueMatch& m : r->candidates) {
                nlohmann::json c = {{"bit_errors", m.bitErrors}, {"votes", m.votes}};
                putPath(c, "path", m.entry.path.string());
                candidates.push_back(c);
            }
            // "original" starts as null so that the key is there for every verdict, and is
            // replaced below when one is known. The payload's keys, by contrast, appear only when
            // a payload was recovered.
            nlohmann::json j = {{"verdict", verdictCode(r->verdict)},
                                {"message", jsonText(said)},
                                {"original", nullptr},
                                {"candidates", candidates},
                                {"fingerprint_ms", r->fingerprintTime.count()},
                                {"lookup_ms", r->lookupTime.count()},
                                {"extract_ms", r->extractTime.count()}};
            putPath(j, "suspect", suspect);
            if (r->original) putPath(j, "original", r->original->entry.path.string());
            if (r->payload) {
                j["kind"] = text ? "text" : "image";
                j["bytes"] = r->payload->bytes.size();
                // An image has no text to show, so its recipient is null and its size in bytes
                // stands for it.
                j["recipient"] = text ? nlohmann::json(textAsUtf8(r->payload->bytes)) : nlohmann::json();
            }
            if (r->diagnostics) j["diagnostics"] = r->diagnostics->figures();
            if (Status s = printJson(j); !s) return failWith(ErrorKind::Output, s.error());
        } else {
            std::printf("%s: %s\n", suspect.c_str(), said.c_str());
        }
        // Any verdict but Identified counts as a watermark failure, unless an earlier suspect has
        // already set the status.
        if (r->verdict != IdentifyVerdict::Identified && status == kOk) status = kWatermark;
    }
    if (Status s = flushStream(); !s) return failWith(s.failure());
    return status;
}

}  // namespace

// Declares the command and returns the function that runs it after parsing. The options write
// straight into the shared CatalogueArgs, so the returned function holds the pointer too;
// otherwise the object would be gone before the parser filled it.
Run addCatalogue(CLI::App& app) {
    auto o = std::make_shared<CatalogueArgs>();
    CLI::App* cmd = app.add_subcommand("catalogue", "Keep the fingerprints of the originals, for identify");
    // At most one; none, or a word that is none of them, is reported by the command itself, naming them.
    cmd->require_subcommand(0, 1);
    // Set before the subcommands are added, because CLI11 copies this setting into a subcommand
    // when it is created. Unexpected words are then collected instead of ending the parse.
    cmd->allow_extras();
    CLI::App* add =
        cmd->add_subcommand("add",
                            "Fingerprint every audio file under each folder, taken by content (MP3, WAVE, "
                            "FLAC, M4A, Ogg, ... whatever the name), and each file given");
    add->add_option("PATH", o->paths, "folders of originals, or single files")->required()->check(kNonEmpty);
    add->add_option("--db", o->db, "the catalogue file (default: sonavell-catalogue.db in the first folder)");
    add->add_option("--jobs", o->jobs, "files fingerprinted at once (default: the number of cores)");
    add->add_flag("--json", o->json, "one JSON object per file (path, status, error) on stdout");
    CLI::App* list = cmd->add_subcommand("list", "Print each original: path, duration, format");
    list->add_option("--db", o->listDb, "the catalogue file (default: sonavell-catalogue.db)");
    list->add_flag("--json", o->json,
                   "one JSON object per original (path, size, seconds, format, fingerprint_items)");
    CLI::App* remove =
        cmd->add_subcommand("remove", "Forget originals: a file, or every file under a folder");
    remove->add_option("PATH", o->paths, "stored files or folders")->required()->check(kNonEmpty);
    remove->add_option("--db", o->removeDb, "the catalogue file (default: sonavell-catalogue.db)");
    cmd->footer(
        "Re-adding a file whose size or time changed reads it again, and fingerprints it again when its\n"
        "content changed. list and remove read sonavell-catalogue.db in the working folder unless --db.\n"
        "A --db file that is not a catalogue is refused (status 3) and left as it is; only add makes one,\n"
        "where no file is.");
    return [o, cmd, add, list, remove] {
        // Words no subcommand took come back here: say which, as the parser would have.
        const std::vector<std::string> extra = cmd->remaining(true);
        // At most one of the three was parsed. Leftover words are refused before it runs, so
        // "catalogue list foo" names foo and prints no list.
        for (const CLI::App* sub : {add, list, remove}) {
            if (!sub->parsed()) continue;
            if (!extra.empty())
                return failWith(ErrorKind::Usage, "catalogue " + sub->get_name() + ": '" + extra.front() +
                                                      "' was not expected (see catalogue " + sub->get_name() +
                                                      " --help)");
            // The comparison is by pointer, so a fourth subcommand needs a branch here as well as
            // a place in the loop; without the branch it would run as remove.
            return sub == add ? runAdd(*o) : sub == list ? runList(*o) : runRemove(*o);
        }
        const std::string valid = "add, list or remove (see catalogue --help)";
        if (extra.empty()) return failWith(ErrorKind::Usage, "catalogue: say what to do: " + valid);
        const std::string& word = extra.front();
        // Reached when no subcommand was recognised: "catalogue lst" is called an unknown
        // subcommand, "catalogue --foo" an unknown option.
        return failWith(ErrorKind::Usage, "catalogue: " +
                                              (word.starts_with("-") ? "unknown option '" + word + "'"
                                                                     : "unknown subcommand '" + word + "'") +
                                              "; the subcommands are " + valid);
    };
}

// Declares identify and binds its options to an IdentifyArgs that the returned function keeps
// alive. Unlike the catalogue subcommands it has no default catalogue: --db must be given. The
// limits on --tries and --report are checked by runIdentify, not by the parser.
Run addIdentify(CLI::App& app) {
    auto o = std::make_shared<IdentifyArgs>();
    CLI::App* cmd =
        app.add_subcommand("identify", "Find a copy's original in the catalogue and its recipient");
    cmd->add_option("SUSPECT", o->suspects, "audio or video files found, in any format FFmpeg reads")
        ->required()
        ->check(kNonEmpty);
    cmd->add_option("--db", o->db, "the catalogue file (made by catalogue add)")
        ->required()
        ->check(kNonEmpty);
    cmd->add_option("--tries", o->tries, "originals to try the extraction against, best first (default 3)");
    cmd->add_flag("--json", o->json, "one JSON object per suspect on stdout");
    cmd->add_option("--report", o->report,
                    "write a leak report (HTML: the file, the original, the recipient, the evidence)")
        ->check(kNonEmpty);
    cmd->footer(
        "For each suspect one line: the original and the recipient (the recovered text), or \"not in the\n"
        "catalogue\", or \"in the catalogue, no mark found\". A recipient is given only when the mark's\n"
        "length and CRC-32 checks pass; the exit status is that of the first suspect not identified: 4, or\n"
        "3 when it cannot be read, 5 when a temporary file cannot be written.\n"
        "JSON fields: suspect, verdict (identified, not_in_catalogue, no_mark), message, original,\n"
        "candidates (path, bit_errors, votes), kind, bytes, recipient, diagnostics, fingerprint_ms,\n"
        "lookup_ms, extract_ms; for a suspect that fails: suspect, verdict (error), error.");
    return [o] { return runIdentify(*o); };
}

}  // namespace sonavell::cli
