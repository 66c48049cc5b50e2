// sonavell-cli and the user's files, in every mode: a FIFO as any input is refused at once, an output is
// never an input (nor a folder), a file name that is not UTF-8 never breaks --json, "-" is standard input
// alike in every mode, and the key file, the strengths and the verdict say what is true.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A command that waits on a FIFO would hang the suite: `timeout` ends it, and its 124 fails the case.
test::ProcessResult cli(const std::vector<std::string>& args, const fs::path& cwd,
                        const fs::path& stdinFrom = {}) {
    // The command gets SIGTERM after 60 seconds and SIGKILL 5 seconds later if it is still
    // running. One that ends in time has its own exit status passed on, so the checks on status
    // work as if timeout were not there.
    std::vector<std::string> all{"/usr/bin/timeout", "-k", "5", "60", SONAVELL_CLI};
    all.insert(all.end(), args.begin(), args.end());
    return test::runProcess(all, cwd, stdinFrom);
}

// Every regular file under `dir` with its bytes (links by their target), to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // A map keyed by relative name makes two snapshots comparable with ==, whatever order the
    // folder is read in.
    std::map<std::string, std::string> all;
    // The iterator does not enter linked folders by default. That matters for sub/up, a link to
    // the parent folder, which would otherwise lead round in a circle.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).string();
        // Links must be tested first: is_regular_file follows a link, so cover-link.mp3 would be
        // stored as a copy of its target and a link replaced by a file with the same bytes would
        // go unnoticed.
        if (e.is_symlink())
            all[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) {
            const auto bytes = test::readBytes(e.path());
            all[name] = std::string(bytes.begin(), bytes.end());
        } else {
            // Folders and FIFOs are recorded by name alone. Reading a FIFO here would block the
            // test itself, as nothing writes to it.
            all[name] = "other";
        }
    }
    return all;
}

// Two lower-case digits for each byte, high half first: 0xe9 gives 14 and 9, so "e9".
std::string hexOf(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Where char is signed, 0xe9 is -23, and shifting that would give a negative index into
        // the digits.
        const auto b = static_cast<unsigned char>(c);
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

// Counts line breaks, so a message that is not ended by one counts as no line.
int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// Holds one folder with a cover, two watermarks, a key and a marked file from each of the three
// modes. Tests work inside this folder and must delete what they add, since the next test starts
// from what they leave behind.
class CliFileRules : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const fs::path d = dir_->path();
        // The length has to carry the marks. The info test expects a blind block of 11.89 s, and
        // for robust marks 6 s for the first byte plus 0.56 s for each further one, so 8.24 s for
        // the 5 bytes of "ID-42". 14 s covers both.
        test::writeMp3(d / "cover.mp3", test::musicPcm(44100, 2, 14.0, 7), 44100, 2);
        test::writeBytes(d / "note.txt", {'H', 'i', '\n'});
        // No line break at the end: the tests expect to get back exactly "ID-42", and the verdict
        // messages count 5 bytes.
        test::writeBytes(d / "id.txt", {'I', 'D', '-', '4', '2'});
        // 32 hexadecimal digits and a line break. The spaced key in the last test has the same
        // digits, so the two must be changed together.
        const std::string key = "00112233445566778899aabbccddeeff\n";
        test::writeBytes(d / "key", {key.begin(), key.end()});
        // One run for each mode, giving marked.mp3 with marked.wav, robust.mp3 and blind.mp3. The
        // blind one uses the key file, so reading it back needs the same key.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"embed", "--cover", "cover.mp3", "--watermark", "note.txt", "--alpha", "0.5", "--delay",
                  "700", "--output", "marked"},
                 {"embed", "--robust", "--cover", "cover.mp3", "--watermark", "id.txt", "--output", "robust"},
                 {"embed", "--blind", "--key", "key", "--cover", "cover.mp3", "--watermark", "id.txt",
                  "--output", "blind"}}) {
            const auto r = cli(args, d);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        // Removed so that a refused command that writes this file shows up as a new name in the
        // snapshot; rewriting an existing one with equal bytes would not be seen.
        fs::remove(d / "watermark.txt");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Static, so that the lambdas in the tests can use it without capturing anything.
    static fs::path path(const std::string& name) { return dir_->path() / name; }

    // Each case in the work folder: its status, one "sonavell-cli: " line naming `mentions`, and every file
    // as it was.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // The refusals here use 2 for a wrong command line, 3 for an input that cannot be used and
        // 5 for an output that cannot be written.
        int status;
        // Must not be left empty in a row: an empty text is found in whatever is printed, so the
        // check would pass for the wrong message.
        std::string mentions;
    };
    // Runs the rows one after another in the shared folder. The checks are EXPECTs, so a failing
    // row does not hide the ones after it.
    static void refuseAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            std::string command;
            for (const std::string& a : c.args) command += " " + a;
            SCOPED_TRACE(c.what + (":" + command));
            // Taken anew for each row, so a file changed by one row is not held against the next.
            const auto before = snapshot(dir_->path());
            const auto r = cli(c.args, dir_->path());
            // A crash or abort can print a plausible message first; the signal tells it from an
            // orderly refusal.
            EXPECT_EQ(r.signal, 0) << r.err;
            // 124 is what timeout returns when it had to end the command, so the failure text says
            // that the command waited.
            EXPECT_EQ(r.status, c.status) << (r.status == 124 ? "it waited: " : "") << r.err;
            EXPECT_EQ(lines(r.err), 1) << r.err;
            EXPECT_EQ(r.err.rfind("sonavell-cli: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
            // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing the
            // bytes of whole audio files.
            EXPECT_TRUE(snapshot(dir_->path()) == before) << "a file was written or changed";
        }
    }

    static TempDir* dir_;
};

TempDir* CliFileRules::dir_ = nullptr;

TEST_F(CliFileRules, AFifoAsAnyInputIsRefusedAtOnce) {
    // Nothing opens the writing end of these, so a command that simply opens one for reading
    // blocks. fifo.mp3 and fifo.wav share a stem on purpose: passed as the marked file, fifo.mp3
    // has a FIFO for its companion as well.
    for (const char* fifo : {"fifo.mp3", "fifo.txt", "fifo.wav", "fifo-key"})
        ASSERT_EQ(::mkfifo(path(fifo).c_str(), 0600), 0) << fifo;
    // A marked MP3 whose companion is a FIFO.
    fs::copy_file(path("marked.mp3"), path("piped.mp3"));
    // The marked file is found to be fine by itself here; the companion is looked up by its name,
    // so the refusal has to come from a path the user did not type.
    ASSERT_EQ(::mkfifo(path("piped.wav").c_str(), 0600), 0);
    const std::string why = "not a regular file";
    // Builds the byte-echo command with a valid value for everything but the two inputs, so the
    // FIFO is the one reason left to refuse it.
    const auto echo = [](const std::string& cover, const std::string& watermark) {
        return std::vector<std::string>{"embed", "--cover", cover, "--watermark", watermark, "--alpha",
                                        "0.5",   "--delay", "700", "--output",    "o"};
    };
    const auto extract = [](const std::string& marked, const std::string& original,
                            const std::string& watermark) {
        return std::vector<std::string>{"extract",     "--marked", marked,     "--original", original,
                                        "--watermark", watermark,  "--output", "got.txt"};
    };
    // One row for each place where a mode takes an input file, with the other inputs valid. The
    // outputs o.wav, o and got.txt must not appear, which the snapshot comparison in refuseAll
    // checks.
    refuseAll({
        {"info", {"info", "fifo.mp3"}, 3, why},
        {"info --json", {"info", "--json", "fifo.mp3"}, 3, why},
        {"decode", {"decode", "fifo.mp3", "o.wav"}, 3, why},
        {"play", {"play", "fifo.mp3"}, 3, why},
        {"embed cover", echo("fifo.mp3", "note.txt"), 3, why},
        {"embed watermark", echo("cover.mp3", "fifo.txt"), 3, why},
        {"embed robust cover",
         {"embed", "--robust", "--cover", "fifo.mp3", "--watermark", "id.txt", "--output", "o"},
         3,
         why},
        {"embed robust watermark",
         {"embed", "--robust", "--cover", "cover.mp3", "--watermark", "fifo.txt", "--output", "o"},
         3,
         why},
        {"embed blind cover",
         {"embed", "--blind", "--cover", "fifo.mp3", "--watermark", "id.txt", "--output", "o"},
         3,
         why},
        {"embed blind key",
         {"embed", "--blind", "--key", "fifo-key", "--cover", "cover.mp3", "--watermark", "id.txt",
          "--output", "o"},
         3,
         why},
        {"extract original", extract("marked.mp3", "fifo.mp3", "note.txt"), 3, why},
        {"extract watermark", extract("marked.mp3", "cover.mp3", "fifo.txt"), 3, why},
        {"extract companion", extract("piped.mp3", "cover.mp3", "note.txt"), 3, why},
        {"extract marked and companion", extract("fifo.mp3", "cover.mp3", "note.txt"), 3, why},
        {"extract robust marked",
         {"extract", "--robust", "--marked", "fifo.mp3", "--original", "cover.mp3"},
         3,
         why},
        {"extract robust original",
         {"extract", "--robust", "--marked", "robust.mp3", "--original", "fifo.mp3"},
         3,
         why},
        {"extract robust watermark",
         {"extract", "--robust", "--marked", "robust.mp3", "--original", "cover.mp3", "--watermark",
          "fifo.txt"},
         3,
         why},
        {"extract blind marked", {"extract", "--blind", "--marked", "fifo.mp3"}, 3, why},
        {"extract blind watermark",
         {"extract", "--blind", "--key", "key", "--marked", "blind.mp3", "--watermark", "fifo.txt"},
         3,
         why},
        {"extract blind key", {"extract", "--blind", "--key", "fifo-key", "--marked", "blind.mp3"}, 3, why},
    });
    // mkfifo fails on a name that exists, and the folder is shared, so the FIFOs and the copy are
    // taken away again.
    for (const char* name : {"fifo.mp3", "fifo.txt", "fifo.wav", "fifo-key", "piped.mp3", "piped.wav"})
        fs::remove(path(name));
}

TEST_F(CliFileRules, AnOutputIsNeverAnInputNorAFolder) {
    // The link's target is relative, so it is resolved from the link's own folder.
    fs::create_symlink("cover.mp3", path("cover-link.mp3"));
    // A hard link is a second name for the same file with no link to follow. Comparing resolved
    // paths does not reveal it; the files' identity has to be compared.
    fs::create_hard_link(path("cover.mp3"), path("cover-hard.mp3"));
    fs::create_directories(path("outdir"));
    fs::create_directories(path("sub"));
    // Makes sub/up/marked.wav another spelling of marked.wav, so comparing the names as typed
    // would miss that they are one file.
    fs::create_symlink("..", path("sub/up"));
    const auto echo = [](const std::string& output) {
        return std::vector<std::string>{"extract",     "--marked", "marked.mp3", "--original", "cover.mp3",
                                        "--watermark", "note.txt", "--output",   output};
    };
    const auto robust = [](const std::string& output) {
        return std::vector<std::string>{"extract",   "--robust",    "--marked", "robust.mp3", "--original",
                                        "cover.mp3", "--watermark", "id.txt",   "--output",   output};
    };
    // The key is passed because blind.mp3 was marked with it, and it also makes the key file an
    // input that the output may not overwrite.
    const auto blind = [](const std::string& output) {
        return std::vector<std::string>{"extract",   "--blind",     "--key",  "key",      "--marked",
                                        "blind.mp3", "--watermark", "id.txt", "--output", output};
    };
    // An empty mode means the byte-echo form, which needs alpha and delay; the other two take the
    // mode switch and the short id instead.
    const auto embed = [](const std::string& mode, const std::string& output) {
        std::vector<std::string> a{"embed", "--cover", "cover.mp3", "--output", output};
        if (mode.empty())
            a.insert(a.end(), {"--watermark", "note.txt", "--alpha", "0.5", "--delay", "700"});
        else
            a.insert(a.end(), {mode, "--watermark", "id.txt"});
        return a;
    };
    // Each message must say which input the output would have overwritten, so the rows look for
    // different words. The inputs are all valid here, which leaves the output as the one thing to
    // refuse.
    refuseAll({
        {"byte-echo over the marked MP3", echo("marked.mp3"), 5, "is the marked file"},
        {"byte-echo over the companion", echo("marked.wav"), 5, "companion WAVE file"},
        {"byte-echo over the original", echo("cover.mp3"), 5, "is the original MP3"},
        {"byte-echo over the watermark file", echo("note.txt"), 5, "is the watermark file"},
        {"byte-echo over a link to the original", echo("cover-link.mp3"), 5, "is the original MP3"},
        {"byte-echo over a hard link to the original", echo("cover-hard.mp3"), 5, "is the original MP3"},
        {"byte-echo through a linked folder", echo("sub/up/marked.wav"), 5, "companion WAVE file"},
        {"byte-echo into a folder", echo("outdir"), 5, "is a folder"},
        {"robust over the marked file", robust("robust.mp3"), 5, "is the marked file"},
        {"robust over the original", robust("cover-link.mp3"), 5, "is the original MP3"},
        {"robust over the watermark file", robust("id.txt"), 5, "is the watermark file"},
        {"robust into a folder", robust("outdir"), 5, "is a folder"},
        {"blind over the marked file", blind("blind.mp3"), 5, "is the marked file"},
        {"blind over the watermark file", blind("id.txt"), 5, "is the watermark file"},
        {"blind over the key file", blind("key"), 5, "is the key file"},
        {"blind into a folder", blind("outdir"), 5, "is a folder"},
        // A folder names no file: not "outdir.mp3" beside it.
        {"embed into a folder", embed("", "outdir"), 5, "outdir: is a folder"},
        {"embed robust into a folder", embed("--robust", "outdir"), 5, "outdir: is a folder"},
        {"embed blind into a folder", embed("--blind", "outdir/"), 5, "is a folder"},
    });
    EXPECT_TRUE(fs::is_empty(path("outdir")));
    // sub/up goes before sub, because remove does not delete a folder that still has something in
    // it. Removing a link deletes the link and leaves its target.
    for (const char* name : {"cover-link.mp3", "cover-hard.mp3", "sub/up", "sub", "outdir"})
        fs::remove(path(name));
}

// Linux file names are bytes: each --json output still prints valid JSON, the name shown with U+FFFD and
// its exact bytes in <field>_bytes, and exits as the command does (never abort after the work is done).
TEST_F(CliFileRules, JsonCarriesFileNamesThatAreNotUtf8) {
    // A folder of its own, since these commands succeed and leave many files behind.
    TempDir work;
    const fs::path d = work.path();
    // 0xe9 announces a three-byte sequence in UTF-8, but the next byte here is "." or "-", which
    // cannot continue it, so the name is not valid UTF-8.
    const std::string name = "caf\xe9";
    fs::copy_file(path("cover.mp3"), d / (name + ".mp3"));
    fs::copy_file(path("note.txt"), d / "note.txt");
    fs::copy_file(path("id.txt"), d / "id.txt");
    // The catalogue gets a folder holding just this one song, so the lines it prints are about a
    // file with the odd name.
    fs::create_directories(d / "originals");
    fs::copy_file(path("cover.mp3"), d / "originals" / (name + ".mp3"));
    // One header line and one row. The output name and the watermark text hold the odd byte too.
    // The hexadecimal escape takes in as many digits as follow, so it must be followed by
    // something that is not one, as the line break is here.
    const std::string manifest = "cover,output,watermark\n" + name + ".mp3," + name + "-batch,text:Zo\xe9\n";
    test::writeBytes(d / "manifest.csv", {manifest.begin(), manifest.end()});

    const std::string in = name + ".mp3";
    // The rows depend on their order: extract reads what the embed rows wrote, identify reads the
    // file made by batch, and the catalogue must be filled before it is listed or searched.
    const struct {
        const char* what;
        std::vector<std::string> args;
        // -1 stands for "0 or 4": for identify this test is about the JSON and accepts either
        // outcome.
        int status;
        // Just the end of the name is compared, since the command may put a folder in front of it.
        std::string field, ends;  // a field holding a non-UTF-8 name, and how its bytes end
    } cases[] = {
        {"info", {"info", "--json", in}, 0, "file", in},
        {"embed",
         {"embed", "--json", "--cover", in, "--watermark", "note.txt", "--alpha", "0.5", "--delay", "700",
          "--output", name + "-e"},
         0,
         "companion",
         name + "-e.wav"},
        {"embed robust",
         {"embed", "--json", "--robust", "--cover", in, "--watermark", "id.txt", "--output", name + "-r"},
         0,
         "output",
         name + "-r.mp3"},
        {"embed blind",
         {"embed", "--json", "--blind", "--cover", in, "--watermark", "id.txt", "--output", name + "-b"},
         0,
         "output",
         name + "-b.mp3"},
        {"extract",
         {"extract", "--json", "--marked", name + "-e.mp3", "--original", in, "--watermark", "note.txt",
          "--output", name + "-1.txt"},
         0,
         "output",
         name + "-1.txt"},
        {"extract robust",
         {"extract", "--json", "--robust", "--marked", name + "-r.mp3", "--original", in, "--output",
          name + "-2.txt"},
         0,
         "output",
         name + "-2.txt"},
        {"extract blind",
         {"extract", "--json", "--blind", "--marked", name + "-b.mp3", "--output", name + "-3.txt"},
         0,
         "output",
         name + "-3.txt"},
        {"batch", {"batch", "--json", "manifest.csv"}, 0, "cover", in},
        {"catalogue add", {"catalogue", "add", "--json", "--db", "cat.db", "originals"}, 0, "path", in},
        {"catalogue list", {"catalogue", "list", "--json", "--db", "cat.db"}, 0, "path", in},
        {"identify",
         {"identify", "--json", "--db", "cat.db", name + "-batch.mp3"},
         -1,
         "suspect",
         name + "-batch.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = cli(c.args, d);
        // An exception from printing a bad name would end in an abort, which shows as a signal and
        // not as an exit status.
        EXPECT_EQ(r.signal, 0) << r.err;
        if (c.status >= 0)
            EXPECT_EQ(r.status, c.status) << r.err;
        else
            EXPECT_TRUE(r.status == 0 || r.status == 4) << r.status << " " << r.err;
        // Without at least one line the loop below would check nothing and the row would pass.
        ASSERT_GE(lines(r.out), 1) << r.err;
        std::istringstream out(r.out);
        // The output is taken line by line, each line being a JSON object of its own, as a command
        // may print more than one.
        for (std::string line; std::getline(out, line);) {
            // With exceptions switched off a bad line gives a discarded value, so the assertion
            // after it can show the line itself.
            const auto j = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << line;
            // Stops here if the field is absent, because operator[] on a const object requires the
            // key to exist.
            ASSERT_TRUE(j.contains(c.field + "_bytes")) << line;
            EXPECT_TRUE(j[c.field + "_bytes"].get<std::string>().ends_with(hexOf(c.ends))) << line;
            // ef bf bd is U+FFFD in UTF-8, shown in place of the single byte e9.
            EXPECT_NE(j[c.field].get<std::string>().find("caf\xef\xbf\xbd"), std::string::npos) << line;
        }
    }
    // A name that is UTF-8 gets no _bytes field.
    const auto plain = cli({"info", "--json", path("cover.mp3").string()}, d);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(nlohmann::json::parse(plain.out).contains("file_bytes"));
}

// "-" is standard input for the audio read whole in every mode, the blind mode's cover and marked file
// among them; standard input can be only one of the inputs.
TEST_F(CliFileRules, StandardInputInEveryMode) {
    const fs::path d = dir_->path();
    // No key is given here nor in the extract that follows, so the two agree on the mark without
    // one.
    const auto embedded =
        cli({"embed", "--blind", "--cover", "-", "--watermark", "id.txt", "--output", "from-stdin"}, d,
            path("cover.mp3"));
    ASSERT_EQ(embedded.status, 0) << embedded.err;
    const auto blind = cli({"extract", "--blind", "--marked", "-"}, d, path("from-stdin.mp3"));
    EXPECT_EQ(blind.status, 0) << blind.err;
    // Compared whole: nothing is added after the recovered bytes, not even a line break.
    EXPECT_EQ(blind.out, "ID-42");
    const auto robust =
        cli({"extract", "--robust", "--marked", "-", "--original", "cover.mp3"}, d, path("robust.mp3"));
    EXPECT_EQ(robust.status, 0) << robust.err;
    EXPECT_EQ(robust.out, "ID-42");
    fs::remove(path("from-stdin.mp3"));

    // The byte-echo mode finds the companion WAVE file by the marked file's name, which standard
    // input does not have, so "-" is a usage error there although the other modes accept it.
    refuseAll({
        {"both from standard input",
         {"extract", "--robust", "--marked", "-", "--original", "-"},
         2,
         "cannot both be standard input"},
        {"byte-echo's marked file",
         {"extract", "--marked", "-", "--original", "cover.mp3", "--watermark", "note.txt"},
         2,
         "companion"},
        {"not audio on standard input", {"extract", "--blind", "--marked", "-"}, 3, "-: "},
    });
}

TEST_F(CliFileRules, KeyFilesStrengthsAndVerdictsSayWhatIsTrue) {
    // Takes the text as bytes and adds nothing, so a line break is in the file just where the text
    // has one.
    const auto write = [](const std::string& name, const std::string& text) {
        test::writeBytes(path(name), {text.begin(), text.end()});
    };
    write("key16", "0011223344556677\n");
    write("bare16", "0011223344556677");  // sixteen bytes, once taken as a raw key
    write("raw16", "ABCDEFGHIJKLMNOP");
    write("key33", "00112233445566778899aabbccddeeff0\n");
    // Eight groups of four digits make 32, the same digits as in the fixture's key file.
    write("spaced", "0011 2233 4455 6677\n8899 aabb ccdd eeff\n");
    write("long-id.txt", "ID-42 and more");
    write("other-id.txt", "XY");
    // The marked file stays the same and the key varies, so a different result can come only from
    // the key file.
    const auto blindWith = [](const std::string& key) {
        return std::vector<std::string>{"extract", "--blind", "--key", key, "--marked", "blind.mp3"};
    };
    // 16 and 33 digits are counted back to the user; raw16 holds letters beyond F, so it gets the
    // general message about the form. DENSE is a strength of the robust mode, so the blind mode
    // has to name the two it takes.
    refuseAll({
        {"16 hexadecimal digits", blindWith("key16"), 3, "holds 16 hexadecimal digits; a key is 32"},
        {"16 hexadecimal digits, no line break", blindWith("bare16"), 3, "holds 16 hexadecimal digits"},
        {"16 raw bytes", blindWith("raw16"), 3, "32 hexadecimal digits"},
        {"33 hexadecimal digits", blindWith("key33"), 3, "holds 33 hexadecimal digits"},
        {"blind has no dense strength",
         {"embed", "--blind", "--strength", "DENSE", "--cover", "cover.mp3", "--watermark", "id.txt",
          "--output", "o"},
         2,
         "gentle or normal"},
    });
    // The documented form, spaces and line breaks aside, is the same key.
    const auto spaced = cli(blindWith("spaced"), dir_->path());
    EXPECT_EQ(spaced.status, 0) << spaced.err;
    // blind.mp3 was marked with the unspaced key, so reading the mark back shows that both files
    // give the same key.
    EXPECT_EQ(spaced.out, "ID-42");

    // Strength names are accepted in upper or mixed case, and the JSON gives them back in lower
    // case.
    for (const auto& [mode, given, named] :
         {std::tuple{"--robust", "DENSE", "dense"}, std::tuple{"--blind", "Gentle", "gentle"}}) {
        const auto r = cli({"embed", "--json", mode, "--strength", given, "--cover", "cover.mp3",
                            "--watermark", "id.txt", "--output", "strong"},
                           dir_->path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["strength"], named);
        // Both rounds write strong.mp3, so it is removed before the next one.
        fs::remove(path("strong.mp3"));
    }

    // A watermark file of another length than the mark's: both lengths, never more differing bits than
    // there are.
    const struct {
        std::vector<std::string> args;
        // "ID-42 and more" is 14 bytes and starts with the 5 of the mark, so the shared part is
        // equal. "XY" shares 2 bytes that differ; the text expected for it stops before the part
        // that describes the difference.
        std::string says;
    } verdicts[] = {
        {{"extract", "--blind", "--key", "key", "--marked", "blind.mp3", "--watermark", "long-id.txt"},
         "the mark holds 5 bytes and the watermark file 14, and the 5 bytes they share are equal"},
        {{"extract", "--robust", "--marked", "robust.mp3", "--original", "cover.mp3", "--watermark",
          "other-id.txt"},
         "the mark holds 5 bytes and the watermark file 2, and "},
    };
    for (const auto& v : verdicts) {
        const auto r = cli(v.args, dir_->path());
        // Status 7 says that a mark was read but does not match the watermark file, as opposed to
        // 3 for an input that cannot be used.
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_NE(r.err.find(v.says), std::string::npos) << r.err;
        // The 2 bytes of other-id.txt are 16 bits; a count against those alone would hide that the
        // mark is longer.
        EXPECT_EQ(r.err.find("of 16 bits"), std::string::npos) << r.err;
    }
    const auto json = cli({"extract", "--json", "--blind", "--key", "key", "--marked", "blind.mp3",
                           "--watermark", "long-id.txt"},
                          dir_->path());
    EXPECT_EQ(json.status, 7) << json.err;
    // auto without a reference copies the verdict out of the parsed document, which is a temporary
    // and is gone after this line.
    const auto verdict = nlohmann::json::parse(json.out)["verdict"];
    EXPECT_EQ(verdict["found_bytes"], 5);
    EXPECT_EQ(verdict["expected_bytes"], 14);
    // Bits missing from the shorter side must not push the count above the total.
    EXPECT_LE(verdict["differing_bits"].get<int>(), verdict["total_bits"].get<int>());
    for (const char* name : {"key16", "bare16", "raw16", "key33", "spaced", "long-id.txt", "other-id.txt"})
        fs::remove(path(name));
}

}  // namespace
}  // namespace sonavell
