// The catalogue file and identify at their edges: a file that is not a catalogue is left alone, one made
// before files were marked as ours is still read, two runs of add share one catalogue, a kill keeps what was
// stored, the fingerprint is made in pieces, and every failure of identify is one line naming its file once.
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
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/Fingerprint.h"
#include "catalogue/Sqlite.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::runProcess;

// Counts without overlap, since the search goes on after the end of each hit: "aa" in "aaaa" gives
// 2. The text looked for must not be empty, or the search would find the same place for ever.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Empty lines are dropped, so the size is the number of lines with something on them: "a\n\nb"
// gives 2. A last line without its newline counts too.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// A file that is missing or cannot be opened reads as an empty string, so a caller can poll an
// output file that its process has not made yet.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The CLI started without waiting, its output in files.
struct Running {
    // Stays -1 when the process could not be started; finish() tests for that before it waits.
    pid_t pid = -1;
    fs::path out, err;
};

Running start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    // posix_spawn takes pointers to writable characters, which the const arguments cannot give.
    // The pointers in argv point into these strings, so the copy must be complete before they are
    // taken and must live until the spawn.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    // The null pointer ends the list; posix_spawn is given no count.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in order before it runs the program. Input comes from /dev/null,
    // so the CLI cannot wait on the terminal of the test; output goes to files, so it cannot stall
    // on a pipe that nobody reads.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Running r{-1, out, err};
    // argv[0] is taken as a path, with no search of PATH. Failure comes back as the return value,
    // and the pid is then unspecified, so it is set back to -1.
    if (posix_spawn(&r.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) r.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// The wait status of a started CLI; one still running after a minute is killed (a hang).
int finish(const Running& r) {
    int status = 0;
    // Read as a wait status, -1 is neither a normal exit nor death by a signal, so the callers'
    // checks fail for a process that did not start.
    if (r.pid < 0) return -1;
    // With WNOHANG waitpid gives 0 while the child runs and its pid once it has ended. That call
    // also reaps it, so finish() is good for one call on a Running.
    if (!test::waitUntil([&] { return waitpid(r.pid, &status, WNOHANG) == r.pid; })) {
        kill(r.pid, SIGKILL);
        // This wait blocks, which is fine after SIGKILL, and it leaves no zombie behind.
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

// Returns void because the ASSERT macros need it. They leave this function alone: the failure is
// recorded, but the test that called goes on.
void makeSqlite(const fs::path& file, const std::string& sql) {
    auto db = SqlDatabase::open(file);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec(sql));
}

// Gives -1 when the file cannot be opened or read, which stays apart from 0, the value SQLite
// reports for a database nobody has marked.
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

// Five kinds of file meet four commands, twenty runs in all. Every one must end with status 3, a
// single line of error, nothing on standard output and the file's bytes as they were.
TEST(CatalogueCli, RefusesWhatIsNotACatalogueAndLeavesItAlone) {
    test::TempDir dir;
    writeOriginal(dir);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // The cases go from no database at all to nearly ours. The empty file matters because SQLite
    // itself opens zero bytes as an empty database. Our tables by themselves, unmarked, are
    // accepted in a later test, so in the fourth case it is the one table more that must turn the
    // file away.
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
    const std::string suspect = (dir / "orig/one.mp3").string();
    for (const Case& c : cases) {
        const fs::path db = dir / "not-ours.db";
        // All cases use one path. Without the removal the third would try to open the second's
        // text file as a database. On the first round nothing is there, which remove() does not
        // treat as an error.
        fs::remove(db);
        c.make(db);
        // Read once for the four commands, so a change made by one of them shows in its own check
        // and in those after it.
        const auto before = test::readBytes(db);
        const std::vector<std::vector<std::string>> commands = {
            {SONAVELL_CLI, "catalogue", "list", "--db", db.string()},
            {SONAVELL_CLI, "catalogue", "remove", "--db", db.string(), suspect},
            {SONAVELL_CLI, "identify", "--db", db.string(), suspect},
            {SONAVELL_CLI, "catalogue", "add", "--db", db.string(), (dir / "orig").string()},
        };
        for (const auto& args : commands) {
            const auto r = runProcess(args);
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
    // The first element names its type because the type of the list is deduced from it; the
    // second, a bare brace list, is then converted to the same.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{SONAVELL_CLI, "catalogue", "list", "--db", absent.string()},
          {SONAVELL_CLI, "identify", "--db", absent.string(), (dir / "orig/one.mp3").string()}}) {
        const auto r = runProcess(args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("no catalogue here"), std::string::npos) << r.err;
        // Checked after each run, so the second command also starts with no file there.
        EXPECT_FALSE(fs::exists(absent));
    }
    const auto add =
        runProcess({SONAVELL_CLI, "catalogue", "add", "--db", absent.string(), (dir / "orig").string()});
    EXPECT_EQ(add.status, 0) << add.err;
    // The same value is expected below for an older file once it has been opened.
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
    // Shows that the file starts unmarked. It also stops the test if makeSqlite failed, as a
    // missing file gives -1.
    ASSERT_EQ(applicationId(db), 0);
    const auto list = runProcess({SONAVELL_CLI, "catalogue", "list", "--db", db.string()});
    EXPECT_EQ(list.status, 0) << list.err;
    // Listing alone is enough to mark the file: the mark comes with opening a catalogue, not with
    // adding to it.
    EXPECT_EQ(applicationId(db), 0x536f6e76);
    const auto add =
        runProcess({SONAVELL_CLI, "catalogue", "add", "--db", db.string(), (dir / "orig").string()});
    EXPECT_EQ(add.status, 0) << add.err;
    EXPECT_NE(add.out.find("1 added"), std::string::npos) << add.out;
    const auto again = runProcess({SONAVELL_CLI, "catalogue", "list", "--db", db.string()});
    // The list has a line for each original, so one line means the old tables took the new row.
    EXPECT_EQ(lines(again.out).size(), 1u) << again.out;
}

// A catalogue of version 1 keyed its index by an item's upper 20 bits; opened now, it is keyed anew (by 24)
// once, and its originals are found as before, by one lookup or by several in one read.
TEST(CatalogueCli, AnIndexKeyedAsBeforeIsKeyedAnewOnOpen) {
    test::TempDir dir;
    const fs::path db = dir / "old.db";
    std::vector<Catalogue::NewEntry> entries;
    for (const std::uint32_t seed : {31u, 32u, 33u}) {
        // 20 s at 11025 Hz in mono. The samples have 16 bits, hence the size in bytes is halved to
        // get their number. The three seeds give three different pieces of audio.
        const PcmBytes pcm = test::musicPcm(11025, 1, 20.0, seed);
        auto items = fingerprintPcm(
            std::span(reinterpret_cast<const std::int16_t*>(pcm.data()), pcm.size() / 2), 11025, 1);
        ASSERT_TRUE(items) << items.error();
        Catalogue::NewEntry e;
        e.path = "/originals/" + std::to_string(seed) + ".mp3";
        // The items are kept in entries, which is used twice: to fill the catalogue here and, at
        // the end, to cut the excerpts that are looked up.
        e.fp.items = std::move(*items);
        e.fp.seconds = 20.0;
        e.fp.rate = 11025;
        e.fp.channels = 1;
        e.fp.format = "generated";
        entries.push_back(std::move(e));
    }
    {
        // The block ends this connection and its transaction before the next one rewrites the
        // index through a connection of its own.
        auto cat = Catalogue::open(db);
        ASSERT_TRUE(cat) << cat.error();
        auto tx = cat->transaction();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(cat->storeFingerprints(entries));
        // Stored again under the same path: replaced, not added.
        ASSERT_TRUE(cat->storeFingerprints(std::span(entries).first(1)));
        auto listed = cat->list();
        ASSERT_TRUE(listed);
        // Listed before the commit, through the same connection, which sees its own pending rows.
        // Four entries were stored over three paths; a count of 4 would mean the repeated path was
        // added as a second original.
        ASSERT_EQ(listed->size(), 3u);
        ASSERT_TRUE(tx->commit());
    }
    {
        // The index as version 1 wrote it.
        auto raw = SqlDatabase::open(db, SqlOpen::Existing);
        ASSERT_TRUE(raw);
        // Emptying the index and setting the version back belong to one transaction with the
        // inserts below, so no other connection can see version 1 together with keys of the new
        // kind.
        ASSERT_TRUE(raw->exec("BEGIN; DELETE FROM fingerprint_index; PRAGMA user_version = 1"));
        auto all = raw->prepare("SELECT id, fingerprint FROM originals");
        auto ins = raw->prepare("INSERT OR IGNORE INTO fingerprint_index(key, original, pos) VALUES(?,?,?)");
        ASSERT_TRUE(all && ins);
        // The loop condition is whether the step succeeded; the value inside it is whether there
        // was a row. An error ends the loop by the condition, the end of the rows by the break.
        while (auto row = all->step()) {
            if (!*row) break;
            const auto blob = all->blob(1);
            // The blob holds four bytes an item, so the index i is the item's position in its
            // original. The bytes are copied out with memcpy because the blob need not be aligned
            // for a 32-bit read.
            for (std::size_t i = 0; i < blob.size() / 4; ++i) {
                std::uint32_t item = 0;
                std::memcpy(&item, blob.data() + 4 * i, 4);
                // Dropping the low 12 of 32 bits leaves the upper 20: item 0xABCDE123 is stored
                // under 0xABCDE. A key of 24 bits would be 0xABCDE1, so lookups by the new key
                // would miss these rows.
                ASSERT_TRUE(ins->bind(1, static_cast<std::int64_t>(item >> 12))
                                .bind(2, all->int64(0))
                                .bind(3, static_cast<std::int64_t>(i))
                                .run());
                // A statement that has run must be reset before SQLite lets it take new values and
                // run again.
                ins->reset();
            }
        }
        ASSERT_TRUE(raw->exec("COMMIT"));
    }
    // This open is the step under test: it meets version 1 and must key the index anew from the
    // fingerprints kept in originals.
    auto cat = Catalogue::open(db, CatalogueOpen::Existing);
    ASSERT_TRUE(cat) << cat.error();
    {
        // A second connection beside the open catalogue sees what has been committed, so it shows
        // that the new keys are in the file.
        auto raw = SqlDatabase::open(db, SqlOpen::Existing);
        ASSERT_TRUE(raw);
        EXPECT_EQ(*raw->number("PRAGMA user_version"), 2);
        // A key of 20 bits stays below 1 << 20, that is 1048576, so one key at or above it proves
        // that the old keys are gone. The next check holds the new ones to 24 bits, below
        // 16777216.
        EXPECT_EQ(*raw->number("SELECT max(key) >= (1 << 20) FROM fingerprint_index"), 1);
        EXPECT_EQ(*raw->number("SELECT max(key) < (1 << 24) FROM fingerprint_index"), 1);
    }
    // 8 s of each from 5 s in: its own original, at its own offset, alone or all three in one read.
    std::vector<std::span<const std::uint32_t>> excerpts;
    // There are 8 items a second, so item 40 is 5 s in and 64 items last 8 s. The spans look into
    // entries, which must stay as it is while they are used.
    for (const auto& e : entries) excerpts.push_back(std::span(e.fp.items).subspan(40, 64));
    auto all = cat->lookupAll(excerpts, 3);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 3u);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        SCOPED_TRACE(entries[k].path);
        auto one = cat->lookup(excerpts[k], 3);
        ASSERT_TRUE(one) << one.error();
        // The lone lookup and the k-th result of the joint one go through the same checks, so
        // lookupAll must answer in the order of the excerpts.
        for (const auto* found : {&*one, &(*all)[k]}) {
            ASSERT_FALSE(found->empty());
            EXPECT_EQ(found->front().entry.path, entries[k].path);
            // The offset is counted in items, not in seconds.
            EXPECT_EQ(found->front().offset, 40);
            // The excerpt is cut from the very items that were stored, so an exact comparison with
            // zero holds.
            EXPECT_EQ(found->front().bitErrors, 0.0);
        }
    }
}

TEST(CatalogueCli, TwoAddsAtOnceShareTheCatalogue) {
    test::TempDir dir;
    writeOriginal(dir);
    // The same files added by two runs at the same moment, into one catalogue neither finds at first.
    for (int i = 1; i <= 6; ++i)
        fs::copy_file(dir / "orig/one.mp3", dir / ("orig/copy" + std::to_string(i) + ".mp3"));
    // The runs below are given no --db, so this is where add puts the catalogue by itself: inside
    // the folder it is given.
    const std::string db = (dir / "orig/sonavell-catalogue.db").string();
    // Both are started before either is waited for; finishing the first inside the starting loop
    // would run them one after the other.
    std::vector<Running> runs;
    for (const char* name : {"a", "b"})
        runs.push_back(start({SONAVELL_CLI, "catalogue", "add", "--jobs", "1", (dir / "orig").string()},
                             dir / (std::string(name) + ".out"), dir / (std::string(name) + ".err")));
    std::size_t added = 0;
    for (const Running& r : runs) {
        // The order of waiting does not matter: a run that ends early keeps its status until it is
        // asked for, and its output is in files.
        const int status = finish(r);
        const std::string out = readText(r.out), err = readText(r.err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        // SQLite's message for a path inserted twice has this word, so it would show that both
        // runs tried to store the same file as new.
        EXPECT_EQ(err.find("UNIQUE"), std::string::npos) << err;
        // The space after the word matters less than its place: a total such as "7 added" does not
        // start with it. The sum is over both runs, so any split of the work will do, 7 and 0 as
        // well as 4 and 3.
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
    // one.mp3 and copies 1 to 39. With one job and this many files the add still has work left
    // when the first line appears.
    constexpr int kFiles = 40;
    for (int i = 1; i < kFiles; ++i)
        fs::copy_file(dir / "orig/one.mp3", dir / ("orig/copy" + std::to_string(i) + ".mp3"));
    const std::string db = (dir / "cat.db").string();
    const Running run =
        start({SONAVELL_CLI, "catalogue", "add", "--jobs", "1", "--db", db, (dir / "orig").string()},
              dir / "add.out", dir / "add.err");
    // Killed as soon as the first file is reported stored.
    ASSERT_TRUE(test::waitUntil([&] { return readText(run.out).find('\n') != std::string::npos; },
                                std::chrono::seconds(60), [] { usleep(1000); }));
    kill(run.pid, SIGKILL);
    const int status = finish(run);
    // If the add had ended by itself, the checks below would say nothing about a kill, so the test
    // stops here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the add ended before the kill: " << readText(run.err);
    const std::size_t reported = lines(readText(run.out)).size();
    const auto list = runProcess({SONAVELL_CLI, "catalogue", "list", "--db", db});
    EXPECT_EQ(list.status, 0) << list.err;
    const std::size_t stored = lines(list.out).size();
    // The add may be killed after storing a file and before its line is out, so more may be stored
    // than reported. The reverse, a file reported but not stored, is what must not happen.
    EXPECT_GE(stored, reported);
    EXPECT_GE(stored, 1u);
    EXPECT_LT(stored, static_cast<std::size_t>(kFiles));
    // The rerun fingerprints only the rest.
    const auto rerun = runProcess({SONAVELL_CLI, "catalogue", "add", "--db", db, (dir / "orig").string()});
    // With 5 files stored at the kill, the line looked for is "35 added, 0 updated, 5 unchanged, 0
    // failed; 40 originals".
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_NE(
        rerun.out.find(std::to_string(kFiles - stored) + " added, 0 updated, " + std::to_string(stored) +
                       " unchanged, 0 failed; " + std::to_string(kFiles) + " originals"),
        std::string::npos)
        << rerun.out;
}

TEST(Fingerprint, InPiecesAsOfTheWholeAudio) {
    test::TempDir dir;
    struct Case {
        const char* name;
        int rate, channels;
        bool wave;
    };
    for (const Case& c : {Case{"stereo.mp3", 44100, 2, false}, Case{"mono.mp3", 22050, 1, false},
                          Case{"stereo.wav", 44100, 2, true}, Case{"mono.wav", 11025, 1, true}}) {
        // The four cases cover both formats, each in stereo and in mono, at three sample rates.
        const PcmBytes pcm = test::musicPcm(c.rate, c.channels, 7.3, 5);
        const fs::path file = dir / c.name;
        if (c.wave)
            test::writeWav(file, pcm, c.rate, c.channels);
        else
            test::writeMp3(file, pcm, c.rate, c.channels);
        // MP3 is lossy, so its decoded samples differ from those that were encoded; the expected
        // fingerprint must come from the decoded file. A WAVE file holds the samples themselves.
        const PcmBytes whole = c.wave ? pcm : test::toPcm(test::decodeAll(file));
        auto expected =
            fingerprintPcm(std::span(reinterpret_cast<const std::int16_t*>(whole.data()), whole.size() / 2),
                           c.rate, c.channels);
        ASSERT_TRUE(expected) << expected.error();
        auto got = fingerprintFile(file);
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        // Compared item for item with no tolerance: a seam between two pieces would show as a
        // differing, missing or extra item.
        EXPECT_EQ(got->items, *expected) << c.name;
        EXPECT_EQ(got->format, c.wave ? "WAVE" : "MPEG audio") << c.name;
        // Bytes over 2 bytes a sample, channels and rate. For 44100 Hz in stereo, 1287720 bytes /
        // 176400 = 7.3 s. The tolerance leaves room for rounding alone, not for one sample.
        EXPECT_NEAR(got->seconds, static_cast<double>(whole.size()) / (2.0 * c.channels * c.rate), 1e-9)
            << c.name;
    }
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
    // Another seed than one.mp3 has, so the copy of this file is matched with gone.mp3 and not
    // with the original that stays.
    test::writeMp3(dir / "gone.mp3", test::musicPcm(44100, 2, 10.0, 22), 44100, 2);
    ASSERT_EQ(runProcess({SONAVELL_CLI, "catalogue", "add", "--db", db.string(), (dir / "gone.mp3").string()})
                  .status,
              0);
    fs::copy_file(dir / "gone.mp3", dir / "copy-of-gone.mp3");
    // The order counts: the file must be in the catalogue and copied before it goes. Identify can
    // then match the copy but finds no original to read.
    fs::remove(dir / "gone.mp3");
    // One byte repeated, and not 0xFF, with which an MPEG frame header begins, so there is no
    // frame to find.
    test::writeBytes(dir / "noise.mp3", std::vector<uint8_t>(5000, 0x41));
    // Opening a FIFO to read normally blocks until somebody writes, so identify has to tell what
    // kind of file this is or it would hang here.
    ASSERT_EQ(mkfifo((dir / "pipe.mp3").c_str(), 0644), 0);
    struct Case {
        std::string suspect;
        std::string says;
        int status;
    };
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
        // The path must be there, or the user could not tell which suspect failed, and not twice,
        // as when two layers of the program each put it in front of the message.
        EXPECT_EQ(count(text.err, c.suspect), 1u) << text.err;
        EXPECT_NE(text.err.find(c.says), std::string::npos) << text.err;
        // JSON: one object for each suspect, the failed one too, in order.
        const auto json = runProcess({SONAVELL_CLI, "identify", "--json", "--db", db.string(), c.suspect,
                                      (dir / "found.mp3").string()});
        // The second suspect succeeds, yet the run still ends with the status of the failed one.
        EXPECT_EQ(json.status, c.status) << json.err;
        const auto objects = lines(json.out);
        // An ASSERT, because both objects are taken by index below.
        ASSERT_EQ(objects.size(), 2u) << json.out << json.err;
        const auto failed = nlohmann::json::parse(objects[0]);
        EXPECT_EQ(failed["suspect"], c.suspect);
        EXPECT_EQ(failed["verdict"], "error");
        EXPECT_NE(failed["error"].get<std::string>().find(c.says), std::string::npos) << failed.dump();
        // found.mp3 copies an original still in its place and gets a verdict of its own: one
        // failed suspect does not end the run.
        EXPECT_EQ(nlohmann::json::parse(objects[1])["verdict"], "no_mark") << objects[1];
    }
    // The extraction's temporary file cannot be written (as in a full TMPDIR): an output failure, not an
    // unreadable original.
    const auto full =
        runProcess({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" identify --db \"$1\" \"$2\"",
                    SONAVELL_CLI, db.string(), (dir / "found.mp3").string()});
    // The shell ignores SIGXFSZ, and exec hands that on, so a write past the limit of 64 blocks
    // fails with an error instead of killing the process. Because of exec the status is that of
    // identify itself. It is 5 here, against 3 for input that cannot be read.
    EXPECT_EQ(full.status, 5) << full.err;
    EXPECT_NE(full.err.find("temporary file"), std::string::npos) << full.err;
    EXPECT_EQ(full.err.find("cannot be read"), std::string::npos) << full.err;
}

TEST(CatalogueCli, AnUnknownSubcommandNamesTheValidOnes) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The second case shows that options after the unknown word do not change the answer, the
    // third that no subcommand at all also gets the list of them.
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
        // A mistake in the command line has its own status, 2, apart from the 3 and 5 of the
        // failures above.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace sonavell
