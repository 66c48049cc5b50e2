// sonavell-cli catalogue and identify: the whole workflow as a user runs it (batch, catalogue add, identify,
// remove), and the catalogue file at its edges: a file that is not a catalogue is left alone, one made before
// files were marked as ours is still read, two runs of add share one catalogue, a kill keeps what was
// stored, and every failure of identify is one line naming its file once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/Fingerprint.h"
#include "catalogue/Sqlite.h"
#include "support/JsonLines.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::jsonLines;
using test::runProcess;

// Counts matches that do not overlap, since the search resumes after the whole match: "aa" is
// found once in "aaa". `what` must not be empty, or the search would never move on.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Blank lines are dropped, so "a\n\nb\n" gives two entries. That lets a test read size() as the
// number of messages or rows printed, whatever the trailing newline.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The stream is a temporary, closed at the end of the statement, so the text is on disk before a
// CLI started next reads it. An existing file is replaced.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, not as a failure, so the text can be
// polled while a started CLI is still writing it.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The CLI started without waiting, its output in files.
struct Running {
    // Stays -1 when nothing was started; finish checks for that before it waits.
    pid_t pid = -1;
    fs::path out, err;
};

// Returns as soon as the process is spawned, so a test can start a second one or kill it midway.
// Pass the result to finish once: that is what reaps the child.
Running start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    // posix_spawn wants pointers to writable, null-terminated strings. They point into this copy,
    // which must stay alive and unresized until the spawn has returned.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With stdin at /dev/null the child can never wait for input from the terminal of the test
    // run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Files rather than pipes: nobody has to drain them while the child runs, and they can be read
    // before it ends as well as after it was killed.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Running r{-1, out, err};
    // posix_spawn returns an error number instead of setting errno, and the pid is unspecified
    // after a failure, hence the reset to -1. argv[0] is used as a path; PATH is not searched.
    if (posix_spawn(&r.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) r.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// The wait status of a started CLI; one still running after a minute is killed (a hang).
int finish(const Running& r) {
    // The raw status from waitpid, to be taken apart with WIFEXITED, WEXITSTATUS or WIFSIGNALED;
    // it is not the exit code itself.
    int status = 0;
    if (r.pid < 0) return -1;
    // WNOHANG makes waitpid return 0 while the child still runs, so the condition holds only once
    // this very child has been reaped and status filled in.
    if (!test::waitUntil([&] { return waitpid(r.pid, &status, WNOHANG) == r.pid; })) {
        kill(r.pid, SIGKILL);
        // After SIGKILL a blocking wait is enough. It reaps the child, so no zombie is left
        // behind, and the status returned then says it was killed by a signal.
        waitpid(r.pid, &status, 0);
        ADD_FAILURE() << "the CLI did not end within a minute";
    }
    return status;
}

// A catalogue as the first catalogues were made: our tables, no mark in the header.
constexpr const char* kFirstSchema = R"(
CREATE TABLE originals(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,
  mtime INTEGER NOT NULL, crc INTEGER NOT NULL, seconds REAL NOT NULL, format TEXT NOT NULL,
  fingerprint BLOB NOT NULL);
CREATE TABLE fingerprint_index(key INTEGER NOT NULL, original INTEGER NOT NULL, pos INTEGER NOT NULL,
  PRIMARY KEY(key, original, pos)) WITHOUT ROWID;
)";

// Returns void because the ASSERT macros need it. A failed ASSERT here leaves this helper but not
// the calling test, which carries on with whatever file there is.
void makeSqlite(const fs::path& file, const std::string& sql) {
    auto db = SqlDatabase::open(file);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec(sql));
}

// SQLite keeps this number in the database header, and it is 0 in a database that never set it. So
// 0 means unmarked, while -1 means the file could not be opened or the number not read.
std::int64_t applicationId(const fs::path& file) {
    auto db = SqlDatabase::open(file, SqlOpen::Existing);
    if (!db) return -1;
    auto id = db->number("PRAGMA application_id");
    return id ? *id : -1;
}

// An original, dir/orig/one.mp3, of 10 s.
void writeOriginal(const test::TempDir& dir) {
    fs::create_directories(dir / "orig");
    test::writeMp3(dir / "orig/one.mp3", test::musicPcm(44100, 2, 10.0, 21), 44100, 2);
}

// Runs four commands on each of five files, twenty runs in all, and holds every run to the same
// outcome: status 3, one line on stderr, nothing on stdout and not a byte of the file changed.
TEST(CatalogueCli, RefusesWhatIsNotACatalogueAndLeavesItAlone) {
    test::TempDir dir;
    writeOriginal(dir);
    struct Case {
        const char* name;
        // Called with a path where no file exists, and has to create one there.
        std::function<void(const fs::path&)> make;
    };
    // The cases differ in what gives the file away. SQLite itself would take an empty file for a
    // new database, so that one needs a check of its own; the fourth has all our tables plus a
    // foreign one; the last has no tables, just a mark that is not ours.
    const std::vector<Case> cases = {
        {"an empty file", [](const fs::path& f) { test::writeBytes(f, {}); }},
        {"a text file",
         [](const fs::path& f) {
             test::writeBytes(f, {'h', 'e', 'l', 'l', 'o', '\n'});
         }},
        {"another program's database",
         [](const fs::path& f) {
             makeSqlite(f, "CREATE TABLE songs(title TEXT); INSERT INTO songs VALUES('x');");
         }},
        {"our tables among another program's",
         [](const fs::path& f) {
             makeSqlite(f, std::string(kFirstSchema) + "CREATE TABLE songs(title TEXT);");
         }},
        {"another program's mark", [](const fs::path& f) { makeSqlite(f, "PRAGMA application_id = 42;"); }},
    };
    // A real, readable MP3, so a refusal can only come from the catalogue and not from the
    // suspect.
    const std::string suspect = (dir / "orig/one.mp3").string();
    for (const Case& c : cases) {
        const fs::path db = dir / "not-ours.db";
        // All cases use the same path. Without this, makeSqlite would run its SQL on the file of
        // the case before, such as the text file, which is no database.
        fs::remove(db);
        c.make(db);
        // Taken after make and compared after each command, so a change is pinned to the command
        // that made it.
        const auto before = test::readBytes(db);
        const std::vector<std::vector<std::string>> commands = {
            {SONAVELL_CLI, "catalogue", "list", "--db", db.string()},
            {SONAVELL_CLI, "catalogue", "remove", "--db", db.string(), suspect},
            {SONAVELL_CLI, "identify", "--db", db.string(), suspect},
            {SONAVELL_CLI, "catalogue", "add", "--db", db.string(), (dir / "orig").string()},
        };
        // The commands share one file, with add, the one that would store something, at the end.
        for (const auto& args : commands) {
            const auto r = runProcess(args);
            // Labels a failure with case and command, such as "an empty file, catalogue list"; for
            // identify the second word is its option, "identify --db".
            const std::string what = std::string(c.name) + ", " + args[1] + " " + args[2];
            EXPECT_EQ(r.status, 3) << what << ": " << r.err;
            EXPECT_EQ(lines(r.err).size(), 1u) << what << ": " << r.err;
            EXPECT_NE(r.err.find("not a Sonavell catalogue"), std::string::npos) << what << ": " << r.err;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(test::readBytes(db), before) << what << ": the file was changed";
        }
    }
}

TEST(CatalogueCli, MakesANewOneOnlyWhereNoFileIs) {
    test::TempDir dir;
    writeOriginal(dir);
    // add makes one (marked as ours); list and identify never do.
    const fs::path absent = dir / "absent.db";
    // The first list is spelled out as a vector so that the type of the whole braced range can be
    // deduced from it; the second then converts to the same type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{SONAVELL_CLI, "catalogue", "list", "--db", absent.string()},
          {SONAVELL_CLI, "identify", "--db", absent.string(), (dir / "orig/one.mp3").string()}}) {
        const auto r = runProcess(args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("no catalogue here"), std::string::npos) << r.err;
        // Checked after each run: a mistyped --db must not leave an empty catalogue behind that a
        // later run would accept.
        EXPECT_FALSE(fs::exists(absent));
    }
    // The same path that the two commands above refused: add is the one that may create the file.
    const auto add =
        runProcess({SONAVELL_CLI, "catalogue", "add", "--db", absent.string(), (dir / "orig").string()});
    EXPECT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(applicationId(absent), 0x536f6e76);
    // Nothing of the making is left beside it, only the lookup's key file.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path().filename() == "orig" || e.path() == absent || e.path() == keyFileOf(absent))
            << e.path();
    // A folder where the catalogue should be is refused, not written into.
    const auto folder = runProcess(
        {SONAVELL_CLI, "catalogue", "add", "--db", (dir / "orig").string(), (dir / "orig").string()});
    EXPECT_EQ(folder.status, 3) << folder.err;
}

TEST(CatalogueCli, TakesOneMadeBeforeFilesWereMarkedAndMarksIt) {
    test::TempDir dir;
    writeOriginal(dir);
    const fs::path db = dir / "first.db";
    makeSqlite(db, kFirstSchema);
    // Makes sure the starting point is an unmarked database. It also stops the test if makeSqlite
    // failed, as a failed ASSERT in there does not end this test.
    ASSERT_EQ(applicationId(db), 0);
    const auto list = runProcess({SONAVELL_CLI, "catalogue", "list", "--db", db.string()});
    EXPECT_EQ(list.status, 0) << list.err;
    // Listing alone has already written the mark; it does not wait for an add.
    EXPECT_EQ(applicationId(db), 0x536f6e76);
    const auto add =
        runProcess({SONAVELL_CLI, "catalogue", "add", "--db", db.string(), (dir / "orig").string()});
    EXPECT_EQ(add.status, 0) << add.err;
    // The old tables must still take new rows once the file is marked, and the list below must
    // show the row.
    EXPECT_NE(add.out.find("1 added"), std::string::npos) << add.out;
    const auto again = runProcess({SONAVELL_CLI, "catalogue", "list", "--db", db.string()});
    EXPECT_EQ(lines(again.out).size(), 1u) << again.out;
}

// Both runs are started before either is waited for, so they race to create the catalogue and to
// store the same seven files: one.mp3 and six copies.
TEST(CatalogueCli, TwoAddsAtOnceShareTheCatalogue) {
    test::TempDir dir;
    writeOriginal(dir);
    // The same files added by two runs at the same moment, into one catalogue neither finds at first.
    for (int i = 1; i <= 6; ++i)
        fs::copy_file(dir / "orig/one.mp3", dir / ("orig/copy" + std::to_string(i) + ".mp3"));
    // Neither run is given --db; both have to arrive at this default place inside the folder they
    // add.
    const std::string db = (dir / "orig/sonavell-catalogue.db").string();
    std::vector<Running> runs;
    for (const char* name : {"a", "b"})
        runs.push_back(start({SONAVELL_CLI, "catalogue", "add", "--jobs", "1", (dir / "orig").string()},
                             dir / (std::string(name) + ".out"), dir / (std::string(name) + ".err")));
    std::size_t added = 0;
    for (const Running& r : runs) {
        const int status = finish(r);
        const std::string out = readText(r.out), err = readText(r.err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        // SQLite's message for a duplicate path begins with "UNIQUE constraint failed". It would
        // show up here if both runs tried to insert the same file.
        EXPECT_EQ(err.find("UNIQUE"), std::string::npos) << err;
        // Counts the line printed per stored file. The summary line begins with a number, as in "7
        // added", so it is not counted too.
        for (const std::string& line : lines(out)) added += line.starts_with("added ") ? 1 : 0;
    }
    // Each file stored once: the run that came second found it stored, unchanged.
    EXPECT_EQ(added, 7u);
    const auto list = runProcess({SONAVELL_CLI, "catalogue", "list", "--db", db});
    EXPECT_EQ(lines(list.out).size(), 7u) << list.out << list.err;
}

TEST(CatalogueCli, AKilledAddKeepsTheFingerprintsStored) {
    test::TempDir dir;
    writeOriginal(dir);
    // Enough files that the kill lands well before the end. The loop starts at 1 because one.mp3
    // is already there, so it makes 39 copies for a total of 40.
    constexpr int kFiles = 40;
    for (int i = 1; i < kFiles; ++i)
        fs::copy_file(dir / "orig/one.mp3", dir / ("orig/copy" + std::to_string(i) + ".mp3"));
    const std::string db = (dir / "cat.db").string();
    // Needs start rather than runProcess, as the test has to watch the output and act while the
    // add is still working.
    const Running run =
        start({SONAVELL_CLI, "catalogue", "add", "--jobs", "1", "--db", db, (dir / "orig").string()},
              dir / "add.out", dir / "add.err");
    // Killed as soon as the first file is reported stored.
    ASSERT_TRUE(test::waitUntil([&] { return readText(run.out).find('\n') != std::string::npos; },
                                std::chrono::seconds(60), [] { usleep(1000); }));
    // The child has not been reaped yet, so its pid cannot have passed to another process, even if
    // the add ended just before this.
    kill(run.pid, SIGKILL);
    const int status = finish(run);
    // Had the add finished by itself, the checks below would prove nothing about a kill, so the
    // test stops here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the add ended before the kill: " << readText(run.err);
    const std::size_t reported = lines(readText(run.out)).size();
    const auto list = runProcess({SONAVELL_CLI, "catalogue", "list", "--db", db});
    EXPECT_EQ(list.status, 0) << list.err;
    const std::size_t stored = lines(list.out).size();
    // A file must be stored before it is reported. The kill can fall between the two steps, so one
    // more may be stored than was printed, but never fewer.
    EXPECT_GE(stored, reported);
    EXPECT_GE(stored, 1u);
    // Shows that the kill did cut the work short and that the rerun has something left to do.
    EXPECT_LT(stored, static_cast<std::size_t>(kFiles));
    // The rerun fingerprints only the rest.
    const auto rerun = runProcess({SONAVELL_CLI, "catalogue", "add", "--db", db, (dir / "orig").string()});
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    // The expected summary is built from what survived: with 3 stored it reads "37 added, 0
    // updated, 3 unchanged, 0 failed; 40 originals".
    EXPECT_NE(
        rerun.out.find(std::to_string(kFiles - stored) + " added, 0 updated, " + std::to_string(stored) +
                       " unchanged, 0 failed; " + std::to_string(kFiles) + " originals"),
        std::string::npos)
        << rerun.out;
}

TEST(CatalogueCli, IdentifyFailuresNameTheFileOnceAndGiveJson) {
    test::TempDir dir;
    writeOriginal(dir);
    const fs::path db = dir / "cat.db";
    ASSERT_EQ(
        runProcess({SONAVELL_CLI, "catalogue", "add", "--db", db.string(), (dir / "orig").string()}).status,
        0);
    // A copy whose original then moves away.
    fs::copy_file(dir / "orig/one.mp3", dir / "found.mp3");
    // Other audio than one.mp3, because its copy has to be matched to gone.mp3, the original that
    // will be missing.
    test::writeMp3(dir / "gone.mp3", test::musicPcm(44100, 2, 10.0, 22), 44100, 2);
    ASSERT_EQ(runProcess({SONAVELL_CLI, "catalogue", "add", "--db", db.string(), (dir / "gone.mp3").string()})
                  .status,
              0);
    fs::copy_file(dir / "gone.mp3", dir / "copy-of-gone.mp3");
    fs::remove(dir / "gone.mp3");
    // Every MPEG audio frame header starts with a byte of 0xFF, which a file of nothing but 0x41
    // never contains.
    test::writeBytes(dir / "noise.mp3", std::vector<uint8_t>(5000, 0x41));
    // Opening a FIFO for reading normally blocks until someone writes to it, so identify has to
    // look at the file type first or it would hang here.
    ASSERT_EQ(mkfifo((dir / "pipe.mp3").c_str(), 0644), 0);
    struct Case {
        std::string suspect;
        std::string says;
        int status;
    };
    // Four ways to fail: no file, a file of the wrong kind, not a file at all, and a good suspect
    // whose catalogued original is gone. The last message names both paths, and the suspect's must
    // still occur just once.
    const std::vector<Case> cases = {
        {(dir / "missing.mp3").string(), "cannot open", 3},
        {(dir / "noise.mp3").string(), "not an MPEG audio file", 3},
        {(dir / "pipe.mp3").string(), "not a regular file", 3},
        {(dir / "copy-of-gone.mp3").string(),
         "the catalogue's original cannot be read: " + (dir / "gone.mp3").string(), 3},
    };
    for (const Case& c : cases) {
        const auto text = runProcess({SONAVELL_CLI, "identify", "--db", db.string(), c.suspect});
        EXPECT_EQ(text.status, c.status) << text.err;
        EXPECT_EQ(lines(text.err).size(), 1u) << text.err;
        // Exactly one: a message that already holds the path and is then prefixed with it again
        // would count two.
        EXPECT_EQ(count(text.err, c.suspect), 1u) << text.err;
        EXPECT_NE(text.err.find(c.says), std::string::npos) << text.err;
        // JSON: one object for each suspect, the failed one too, in order.
        const auto json = runProcess({SONAVELL_CLI, "identify", "--json", "--db", db.string(), c.suspect,
                                      (dir / "found.mp3").string()});
        // One failed suspect decides the exit status of the whole run, though the second suspect
        // is still handled.
        EXPECT_EQ(json.status, c.status) << json.err;
        const auto objects = lines(json.out);
        // An ASSERT, because the lines below index into the list.
        ASSERT_EQ(objects.size(), 2u) << json.out << json.err;
        const auto failed = nlohmann::json::parse(objects[0]);
        EXPECT_EQ(failed["suspect"], c.suspect);
        EXPECT_EQ(failed["verdict"], "error");
        EXPECT_NE(failed["error"].get<std::string>().find(c.says), std::string::npos) << failed.dump();
        // found.mp3 is a plain copy of the unmarked original, so it is matched but carries no
        // mark. Its place as the second object also shows that the order of the arguments is kept.
        EXPECT_EQ(nlohmann::json::parse(objects[1])["verdict"], "no_mark") << objects[1];
    }
    // The extraction's temporary file cannot be written (as in a full TMPDIR): an output failure, not an
    // unreadable original.
    const auto full =
        runProcess({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" identify --db \"$1\" \"$2\"",
                    SONAVELL_CLI, db.string(), (dir / "found.mp3").string()});
    // A status apart from the 3 of the cases above, so a script can tell a full disk from a bad
    // input.
    EXPECT_EQ(full.status, 5) << full.err;
    EXPECT_NE(full.err.find("temporary file"), std::string::npos) << full.err;
    // That wording belongs to a missing original and would send the user after the wrong file.
    EXPECT_EQ(full.err.find("cannot be read"), std::string::npos) << full.err;
}

TEST(CatalogueCli, AnUnknownSubcommandNamesTheValidOnes) {
    struct Case {
        // Without the program's name, which the loop puts in front.
        std::vector<std::string> args;
        std::string says;
    };
    // The texts are looked for as substrings, so the second case can check just the beginning.
    // There the bad subcommand has to be named even though an option follows it.
    const std::vector<Case> cases = {
        {{"catalogue", "lst"}, "unknown subcommand 'lst'; the subcommands are add, list or remove"},
        {{"catalogue", "lst", "--db", "x.db"}, "unknown subcommand 'lst'"},
        {{"catalogue"}, "add, list or remove"},
        // A subcommand's stray word is still refused, by that subcommand.
        {{"catalogue", "add", "originals", "--bogus"}, "catalogue add: '--bogus' was not expected"},
        {{"catalogue", "list", "extra"}, "catalogue list: 'extra' was not expected"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {SONAVELL_CLI};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = runProcess(args);
        // Status 2 stands for a wrong command line here, apart from the 3 that the other tests
        // expect for files that cannot be used.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Two originals, three recipients and a broken row: batch, rerun, shards, a changed recipient, then the
// catalogue and identify on a re-encoded copy and on audio that is not in it.
TEST(CatalogueCli, BatchThenIdentify) {
    test::TempDir dir;
    fs::create_directories(dir / "orig");
    test::writeMp3(dir / "orig/one.mp3", test::musicPcm(44100, 2, 16.0, 11), 44100, 2);
    test::writeMp3(dir / "orig/two.mp3", test::musicPcm(44100, 2, 8.0, 12), 44100, 2);
    // No newline at the end: the watermark is taken from this file, and the changed text is later
    // compared exactly.
    writeText(dir / "carol.txt", "Carol");
    const fs::path manifest = dir / "manifest.csv";
    writeText(manifest,
              "cover,output,watermark\n"
              "orig/one.mp3,out/one-alice,text:Alice\n"
              "orig/one.mp3,out/one-bob,text:Bob\n"
              "orig/missing.mp3,out/missing-bob,text:Bob\n"
              "orig/two.mp3,out/two-carol,carol.txt\n");

    const auto first = runProcess({SONAVELL_CLI, "batch", "--jobs", "2", "--json", manifest.string()});
    EXPECT_EQ(first.status, 3) << first.err;  // the missing cover's status
    // Keyed by row because two jobs may finish their rows in any order.
    std::map<int, std::string> status;
    for (const auto& j : jsonLines(first.out)) status[j["row"].get<int>()] = j["status"];
    EXPECT_EQ(status,
              (std::map<int, std::string>{{1, "marked"}, {2, "marked"}, {3, "failed"}, {4, "marked"}}));
    // With --json the rows take stdout and the summary goes to stderr; without it, as in the rerun
    // below, the summary is on stdout.
    EXPECT_NE(first.err.find("3 marked, 0 skipped, 1 failed of 4 rows"), std::string::npos) << first.err;

    for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
             {"out/one-alice.mp3", "Alice"}, {"out/one-bob.mp3", "Bob"}}) {
        const auto x = runProcess({SONAVELL_CLI, "extract", "--robust", "--marked", (dir / file).string(),
                                   "--original", (dir / "orig/one.mp3").string()});
        EXPECT_EQ(x.status, 0) << x.err;
        // The whole of stdout is compared, so extract must print the recipient without even a
        // newline.
        EXPECT_EQ(x.out, text);
    }

    // A rerun marks nothing again; the broken row fails again, alone.
    const auto again = runProcess({SONAVELL_CLI, "batch", "--jobs", "2", manifest.string()});
    EXPECT_EQ(again.status, 3);
    EXPECT_NE(again.out.find("0 marked, 3 skipped, 1 failed of 4 rows"), std::string::npos) << again.out;
    EXPECT_NE(again.err.find("row 3 (line 4): "), std::string::npos) << again.err;

    // The shards together take every row once.
    std::multiset<int> rows;
    for (const char* shard : {"1/2", "2/2"}) {
        const auto part = runProcess({SONAVELL_CLI, "batch", "--json", "--shard", shard, manifest.string()});
        for (const auto& j : jsonLines(part.out)) rows.insert(j["row"].get<int>());
    }
    EXPECT_EQ(rows, (std::multiset<int>{1, 2, 3, 4}));

    // A changed recipient is marked again, never skipped with the old text in its file.
    writeText(dir / "carol.txt", "Karol");
    const auto changed = runProcess({SONAVELL_CLI, "batch", "--json", manifest.string()});
    for (const auto& j : jsonLines(changed.out)) {
        if (j["row"] == 4) {
            EXPECT_EQ(j["status"], "marked") << j.dump();
        }
    }
    // Being reported as marked is not enough; the new text has to come out of the file itself.
    const auto karol =
        runProcess({SONAVELL_CLI, "extract", "--robust", "--marked", (dir / "out/two-carol.mp3").string(),
                    "--original", (dir / "orig/two.mp3").string()});
    EXPECT_EQ(karol.out, "Karol") << karol.err;

    // The catalogue: beside the originals by default; re-adding reads nothing again.
    const auto add = runProcess({SONAVELL_CLI, "catalogue", "add", (dir / "orig").string()});
    ASSERT_EQ(add.status, 0) << add.err;
    const std::string db = (dir / "orig/sonavell-catalogue.db").string();
    ASSERT_TRUE(fs::exists(db));
    EXPECT_NE(add.out.find("2 added, 0 updated, 0 unchanged"), std::string::npos) << add.out;
    // Names the default file explicitly, which shows that both ways of calling reach the same
    // catalogue.
    const auto readd = runProcess({SONAVELL_CLI, "catalogue", "add", "--db", db, (dir / "orig").string()});
    EXPECT_NE(readd.out.find("0 added, 0 updated, 2 unchanged"), std::string::npos) << readd.out;
    const auto list = runProcess({SONAVELL_CLI, "catalogue", "list", "--db", db});
    // Fields are separated by tabs, and the 16.0 s of one.mp3 are shown as 0:16.
    EXPECT_NE(list.out.find("one.mp3\t0:16\tMPEG audio, 44100 Hz, 2 channels"), std::string::npos)
        << list.out;

    // A re-encoded copy of Bob's, and audio the catalogue does not hold.
    test::writeMp3(dir / "found.mp3", test::toPcm(test::decodeAll(dir / "out/one-bob.mp3")), 44100, 2);
    test::writeMp3(dir / "other.mp3", test::speechPcm(44100, 1, 8.0, 5), 44100, 1);
    // An excerpt from further in than the detector aligns by itself: its fingerprint places it.
    const PcmBytes alice = test::toPcm(test::decodeAll(dir / "out/one-alice.mp3"));
    // A frame is 4 bytes, two channels of 16 bits, so this drops 9 * 44100 * 4 = 1587600 bytes and
    // keeps about 7 of the 16 seconds. The offset must be a multiple of 4, or the channels and
    // bytes would be out of step.
    test::writeMp3(dir / "excerpt.mp3", PcmBytes(alice.begin() + 9 * 44100 * 4, alice.end()), 44100, 2);
    // Results come in the order of the arguments: 0 is Bob's copy, 1 the speech, 2 the unmarked
    // original, 3 Alice's excerpt.
    const auto found = runProcess({SONAVELL_CLI, "identify", "--db", db, "--json",
                                   (dir / "found.mp3").string(), (dir / "other.mp3").string(),
                                   (dir / "orig/two.mp3").string(), (dir / "excerpt.mp3").string()});
    // One suspect outside the catalogue is enough for status 4, although the others were found in
    // it.
    EXPECT_EQ(found.status, 4) << found.err;
    const auto results = jsonLines(found.out);
    ASSERT_EQ(results.size(), 4u) << found.out << found.err;
    EXPECT_EQ(results[3]["verdict"], "identified") << results[3].dump();
    EXPECT_EQ(results[3]["recipient"], "Alice");
    EXPECT_EQ(results[0]["verdict"], "identified");
    EXPECT_EQ(results[0]["recipient"], "Bob");
    EXPECT_EQ(fs::path(results[0]["original"].get<std::string>()).filename(), "one.mp3");
    EXPECT_EQ(results[1]["verdict"], "not_in_catalogue");
    EXPECT_EQ(results[1]["message"], "not in the catalogue");
    // The key is present with a null value here, whereas an unmarked file, checked below, has no
    // "recipient" key at all.
    EXPECT_TRUE(results[1]["original"].is_null());
    // An unmarked original is in the catalogue, and carries no recipient.
    EXPECT_EQ(results[2]["verdict"], "no_mark");
    EXPECT_TRUE(results[2]["message"].get<std::string>().starts_with("in the catalogue, no mark found"));
    EXPECT_FALSE(results[2].contains("recipient"));

    // The same suspect alone and without --json: status 0 this time, as nothing in the run is
    // unknown.
    const auto text = runProcess({SONAVELL_CLI, "identify", "--db", db, (dir / "found.mp3").string()});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("one.mp3, recipient \"Bob\""), std::string::npos) << text.out;

    // Forgetting an original: its copies are then not in the catalogue.
    const auto rm =
        runProcess({SONAVELL_CLI, "catalogue", "remove", "--db", db, (dir / "orig/one.mp3").string()});
    EXPECT_EQ(rm.status, 0) << rm.err;
    // found.mp3 was identified a moment ago with this same catalogue, so the new answer is due to
    // the removal.
    const auto gone = runProcess({SONAVELL_CLI, "identify", "--db", db, (dir / "found.mp3").string()});
    EXPECT_EQ(gone.status, 4);
    EXPECT_NE(gone.out.find("not in the catalogue"), std::string::npos) << gone.out;
    // No catalogue at all is status 3, an error, and must not be mistaken for the 4 of a suspect
    // that was looked up and not found.
    const auto none = runProcess(
        {SONAVELL_CLI, "identify", "--db", (dir / "nothing.db").string(), (dir / "found.mp3").string()});
    EXPECT_EQ(none.status, 3);
    EXPECT_FALSE(fs::exists(dir / "nothing.db"));
}

}  // namespace
}  // namespace sonavell
