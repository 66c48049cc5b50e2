// The embed and extract commands, run as a separate process in a temporary working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace sonavell;
namespace fs = std::filesystem;

namespace {

// The shared process runner: arguments go to the program as they are, with no shell in between.
struct CliRun {
    int status = -1;
    std::string out, err;
    // Counts newlines, so a last line without one is not counted. The tests use it to check that a
    // refusal is a single line.
    int errLines() const {
        int n = 0;
        for (const char c : err) n += c == '\n';
        return n;
    }
};

// Runs the command line program with `cwd` as its working directory.
CliRun runCli(const fs::path& cwd, const std::vector<std::string>& args) {
    std::vector<std::string> argv{SONAVELL_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    // Relative names in the arguments resolve against cwd, and embed leaves its watermark.txt
    // there, so each test passes a fresh folder.
    const test::ProcessResult r = test::runProcess(argv, cwd);
    return {r.status, r.out, r.err};
}

// File names only, sorted and without descending into folders. Comparing the whole set also
// catches a file that should not have been written.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A small binary watermark, compared byte for byte after the round trip.
const std::vector<uint8_t> kGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                   0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                                   0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                   0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

// The input files are made once and shared by all tests of the suite, so a test must not change
// them. Each test works in a TempDir of its own, and the command runs there.
class WatermarkCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by a pointer so that the folder's life is tied to the suite: file() and dir_ are
        // usable only between this set-up and the tear-down.
        dir_ = new test::TempDir;
        test::makeMp3(dir_->path(), "cover.mp3", 44100, 2, 2.0);
        // \xE9 is é as a single Latin-1 byte, which is not valid UTF-8. The text is 13 bytes long,
        // hence the 104 bits expected in the messages.
        const std::string text = "Caf\xE9 au lait\n";
        test::writeBytes(*dir_ / "note.txt", {text.begin(), text.end()});
        test::writeBytes(*dir_ / "logo.gif", kGif);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path file(const std::string& name) { return *dir_ / name; }
    static test::TempDir* dir_;
};

test::TempDir* WatermarkCli::dir_ = nullptr;

}  // namespace

TEST_F(WatermarkCli, TextRoundTrip) {
    test::TempDir cwd;
    // Given without an extension: embed appends .mp3 for the marked file and .wav for its
    // companion.
    const std::string out = (cwd / "marked").string();
    CliRun e = runCli(cwd.path(), {"embed", "--cover", file("cover.mp3"), "--watermark", file("note.txt"),
                                   "--alpha", "0.3", "--delay", "700", "--output", out});
    ASSERT_EQ(e.status, 0) << e.err;
    // The console lines are diagnostics on stderr; the result line alone is on stdout.
    EXPECT_NE(e.err.find(fs::canonical(file("cover.mp3")).string() + "\n"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("Input format: PCM_SIGNED 44100.0 Hz, 16 bit, stereo"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("Writing " + out + ".mp3...\n"), std::string::npos) << e.err;
    // rfind with position 0 tests for a prefix. The expected text stops before the SNR figure,
    // which is thus left open. The delay of 30 fits 700 * 44100 / 1,000,000 = 30.87 with the
    // fraction dropped.
    EXPECT_EQ(e.out.rfind("Embedded 104 bits into " + out + ".mp3: delay 30 bytes, SNR ", 0), 0u) << e.out;
    EXPECT_TRUE(fs::exists(out + ".mp3"));
    EXPECT_TRUE(fs::exists(out + ".wav"));
    // The copy of a text watermark is named watermark.txt and goes to the working directory; the
    // last extraction below uses it as its reference.
    EXPECT_EQ(test::readBytes(cwd / "watermark.txt"), test::readBytes(file("note.txt")));

    // To stdout: the text alone, in UTF-8; the console lines on stderr.
    CliRun x = runCli(cwd.path(), {"extract", "--marked", out + ".mp3", "--original", file("cover.mp3"),
                                   "--watermark", file("note.txt")});
    ASSERT_EQ(x.status, 0) << x.err;
    // On stdout the single byte E9 has become the two bytes C3 A9, so 14 bytes come out for a
    // 13-byte watermark.
    EXPECT_EQ(x.out, "Caf\xC3\xA9 au lait\n");
    EXPECT_NE(x.err.find("Mark = 30\n"), std::string::npos) << x.err;
    EXPECT_TRUE(x.err.ends_with("\nsonavell-cli: the watermark matches the original watermark file\n"))
        << x.err;

    // To a file: the bytes exactly; the result line on stdout.
    CliRun f = runCli(cwd.path(), {"extract", "--marked", out + ".mp3", "--original", file("cover.mp3"),
                                   "--watermark", "watermark.txt", "--output", "got.txt"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.err.find("Mark = 30\n"), std::string::npos) << f.err;
    EXPECT_TRUE(f.err.ends_with("\nsonavell-cli: the watermark matches the original watermark file\n"))
        << f.err;
    EXPECT_EQ(f.out.rfind("Recovered 13 bytes (104 bits, text) into got.txt, mark 30, ", 0), 0u) << f.out;
    // Written to a file, the text is not converted: the byte E9 comes back as it was embedded.
    EXPECT_EQ(test::readBytes(cwd / "got.txt"), test::readBytes(file("note.txt")));
}

TEST_F(WatermarkCli, ImageRoundTripAndOutputName) {
    test::TempDir cwd;
    CliRun e = runCli(cwd.path(), {"embed", "--cover", file("cover.mp3"), "--watermark", file("logo.gif"),
                                   "--alpha", "0.8", "--delay", "1000", "--output", "Song.MP3"});
    ASSERT_EQ(e.status, 0) << e.err;
    // The name does not end with ".mp3" exactly, so it is appended; no watermark.txt for an image.
    EXPECT_EQ(listing(cwd.path()), (std::set<std::string>{"Song.MP3.mp3", "Song.MP3.wav"}));

    // An image without --output is a usage error, status 2, with nothing on stdout.
    CliRun refused = runCli(cwd.path(), {"extract", "--marked", "Song.MP3.mp3", "--original",
                                         file("cover.mp3"), "--watermark", file("logo.gif")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.errLines(), 1) << refused.err;
    EXPECT_NE(refused.err.find("--output"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");

    CliRun x = runCli(cwd.path(), {"extract", "--marked", "Song.MP3.mp3", "--original", file("cover.mp3"),
                                   "--watermark", file("logo.gif"), "--output", "got.gif"});
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(test::readBytes(cwd / "got.gif"), kGif);
    // 1000 * 44100 / 1,000,000 is 44.1, which gives 44.
    EXPECT_NE(x.err.find("Mark = 44\n"), std::string::npos) << x.err;
}

// What the user gets back is judged against the watermark file: exact, another version of it, or not it.
// Wrong inputs end in status 7 or a clear failure, never in status 0 with wrong bytes.
TEST_F(WatermarkCli, VerdictOnEveryExtraction) {
    test::TempDir cwd;
    const std::string text = "Sonavell: a mark of 32 bytes...\n";
    // The verdicts below speak of 256 bits, which is 32 bytes of 8, so the length of the text must
    // not change.
    ASSERT_EQ(text.size(), 32u);
    test::writeBytes(cwd / "mark.txt", {text.begin(), text.end()});
    std::string edited = text;
    // 'a' is 0x61 and 'A' is 0x41; they differ in the bit 0x20 alone.
    edited[3] = 'A';  // one letter in capitals: 1 of 256 bits differs
    test::writeBytes(cwd / "edited.txt", {edited.begin(), edited.end()});
    std::vector<uint8_t> other(32);
    // A fixed pattern, cut to a byte: 41, 114, 187, then 260 stored as 4. Its distance from the
    // text is not worked out here, so the verdict expected below leaves out the count.
    for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>(i * 73 + 41);
    test::writeBytes(cwd / "other.txt", other);
    CliRun e = runCli(cwd.path(), {"embed", "--cover", file("cover.mp3"), "--watermark", "mark.txt",
                                   "--alpha", "0.5", "--delay", "900", "--output", "marked"});
    ASSERT_EQ(e.status, 0) << e.err;
    // Every call writes to the same got.txt, so the loops below delete it first; otherwise a file
    // from an earlier call could pass for this one's.
    const auto extract = [&](const std::string& marked, const std::string& original, const std::string& wm) {
        return runCli(cwd.path(), {"extract", "--marked", marked, "--original", original, "--watermark", wm,
                                   "--output", "got.txt"});
    };

    // The right inputs come first, which shows that marked.mp3 and its companion are good before
    // the wrong inputs are tried.
    CliRun same = extract("marked.mp3", file("cover.mp3"), "mark.txt");
    ASSERT_EQ(same.status, 0) << same.err;
    // The console lines (decoded path, "Mark = ") are diagnostics; the verdict is the last line.
    EXPECT_TRUE(
        same.err.ends_with("\nMark = 39\nsonavell-cli: the watermark matches the original watermark file\n"))
        << same.err;

    struct Case {
        const char* what;
        std::string wm;
        std::string verdict;
    } mismatches[] = {
        {"another version of the file", "edited.txt",
         "the watermark does not match the original watermark file: 1 of 256 bits differ; close: another "
         "version of the file?"},
        {"another watermark", "other.txt", "of 256 bits differ; chance level: not this watermark"},
    };
    for (const auto& c : mismatches) {
        fs::remove(cwd / "got.txt");
        CliRun r = extract("marked.mp3", file("cover.mp3"), c.wm);
        EXPECT_EQ(r.status, 7) << c.what << ": " << r.err;
        // First and last occurrence being equal means there is just one. If there were none, both
        // would be npos, and the search for the verdict from there would fail.
        const std::size_t last = r.err.rfind("sonavell-cli: ");
        EXPECT_EQ(r.err.find("sonavell-cli: "), last) << c.what << ": one verdict line, last: " << r.err;
        EXPECT_NE(r.err.find(c.verdict, last), std::string::npos) << c.what << ": " << r.err;
        // What comes back is the text that was embedded, whichever file it is judged against; a
        // mismatch changes the status, not the bytes.
        EXPECT_EQ(test::readBytes(cwd / "got.txt"), std::vector<uint8_t>(text.begin(), text.end()))
            << c.what << ": the recovered bytes are still written";
    }

    // A companion rebuilt from the marked MP3, and the marked MP3 given as the original: named, status 4.
    fs::copy_file(cwd / "marked.mp3", cwd / "rebuilt.mp3");
    // The decode is given the same stem as the copied MP3, so it lies where extract looks for the
    // companion WAVE file, but it comes from the lossy MP3.
    CliRun decoded = runCli(cwd.path(), {"decode", "rebuilt.mp3", "rebuilt.wav"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    struct Wrong {
        const char* what;
        std::string marked, original, inMessage;
    } wrong[] = {
        {"rebuilt companion", "rebuilt.mp3", file("cover.mp3"),
         "decodes like a plain decode of the marked MP3, with no echo pattern in it; the byte-echo watermark "
         "lives "
         "only in the companion WAVE file written beside the marked MP3"},
        {"marked MP3 as the original", "marked.mp3", (cwd / "marked.mp3").string(),
         "the original decodes like the marked MP3 itself"},
        {"missing companion", "plain.mp3", file("cover.mp3"), "a decode of the MP3 does not carry it"},
    };
    // Only the MP3 is copied, with no plain.wav beside it, which makes the missing companion case.
    fs::copy_file(cwd / "marked.mp3", cwd / "plain.mp3");
    for (const auto& c : wrong) {
        fs::remove(cwd / "got.txt");
        CliRun r = extract(c.marked, c.original, "mark.txt");
        // Only a non-zero status is required here; the message is what tells the three cases
        // apart.
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_EQ(r.errLines(), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << c.what << ": " << r.err;
        // Unlike a mismatch, which still writes the recovered bytes, these refusals leave no
        // output file.
        EXPECT_FALSE(fs::exists(cwd / "got.txt")) << c.what;
    }
}

TEST_F(WatermarkCli, AWatermarkTxtThisRunDidNotWriteIsLeftAsItIs) {
    test::TempDir cwd;
    const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
    // The content differs from note.txt, so the file cannot pass for a copy of the watermark.
    test::writeBytes(cwd / "watermark.txt", mine);
    const std::string out = (cwd / "m").string();
    CliRun e = runCli(cwd.path(), {"embed", "--json", "--cover", file("cover.mp3"), "--watermark",
                                   file("note.txt"), "--alpha", "0.3", "--delay", "700", "--output", out});
    ASSERT_EQ(e.status, 0) << e.err;
    // The JSON result reports null, and the run still ends with status 0: failing to leave the
    // copy is a warning, not an error.
    EXPECT_NE(e.out.find("\"watermark_txt\":null"), std::string::npos) << e.out;
    EXPECT_NE(
        e.err.find("sonavell-cli: warning: watermark.txt was not written: watermark.txt: a file of that "
                   "name is already there and was not written by this run; left as it is"),
        std::string::npos)
        << e.err;
    EXPECT_EQ(test::readBytes(cwd / "watermark.txt"), mine);
    EXPECT_TRUE(fs::exists(out + ".mp3"));
    // Holding this very text already, it is named as the copy.
    test::writeBytes(cwd / "watermark.txt", test::readBytes(file("note.txt")));
    CliRun again =
        runCli(cwd.path(), {"embed", "--json", "--cover", file("cover.mp3"), "--watermark", file("note.txt"),
                            "--alpha", "0.3", "--delay", "700", "--output", out});
    ASSERT_EQ(again.status, 0) << again.err;
    // Same command and same output name as before; only the content of watermark.txt differs, and
    // that decides between null and the name.
    EXPECT_NE(again.out.find("\"watermark_txt\":\"watermark.txt\""), std::string::npos) << again.out;
    EXPECT_EQ(again.err.find("warning"), std::string::npos) << again.err;
}

TEST_F(WatermarkCli, WatermarkTxtThatCannotBeWrittenIsNeverNamed) {
    test::TempDir cwd;
    // A folder in the way stops the write whoever runs the test; the folder is read-only as well.
    fs::create_directory(cwd / "watermark.txt");
    // Without write permission on the folder, new entries cannot be created in it. Permission bits
    // do not hold back root, which is why the folder named watermark.txt is needed too.
    fs::permissions(cwd.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // The working directory is read-only, so the marked files go to the suite's shared folder,
    // under a name no other test uses.
    const std::string out = (dir_->path() / "ro-marked").string();
    CliRun e = runCli(cwd.path(), {"embed", "--json", "--cover", file("cover.mp3"), "--watermark",
                                   file("note.txt"), "--alpha", "0.3", "--delay", "700", "--output", out});
    // Restored before the first ASSERT, which would leave the test at once and keep the folder
    // read-only when TempDir comes to remove it.
    fs::permissions(cwd.path(), fs::perms::owner_all, fs::perm_options::add);
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_NE(e.out.find("\"watermark_txt\":null"), std::string::npos) << e.out;
    EXPECT_NE(e.err.find("sonavell-cli: warning: watermark.txt was not written"), std::string::npos) << e.err;
    // The obstacle itself must survive: embed may neither delete nor replace what it finds under
    // that name.
    EXPECT_TRUE(fs::is_directory(cwd / "watermark.txt"));
    EXPECT_TRUE(fs::exists(out + ".mp3"));
}
