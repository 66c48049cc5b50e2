// sonavell-cli's command-line conventions: --help on every command, --name=value, "-" for standard input
// and output, every missing option in one message, results on stdout and diagnostics on stderr, --json.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs sonavell-cli as a child process and checks its exit status, standard output and standard
// error against the command-line conventions. The fixture creates one folder with a cover, a
// watermark file and a finished embed run, which the tests share as input. A test that writes
// files makes a second folder, runs the command there and reaches the shared files through path().
// The cli helper puts the program in front of the arguments, so a test lists just what a user
// would type, and an optional file is fed to standard input.
test::ProcessResult cli(std::vector<std::string> args, const fs::path& cwd, const fs::path& stdinFrom = {}) {
    args.insert(args.begin(), SONAVELL_CLI);
    return test::runProcess(args, cwd, stdinFrom);
}

// Counts line breaks, not pieces of text: a message without its final line break gives 0, so a
// check for 1 also proves that the line is ended.
int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// The folder is made once for the suite because encoding is slow next to the checks. Tests must
// leave cover.mp3, note.txt, marked.mp3 and marked.wav as they are, since later tests read them
// again in whatever order they run.
class CliConventions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        test::makeMp3(dir_->path(), "cover.mp3", 44100, 2, 1.0);
        test::writeBytes(*dir_ / "note.txt", {'H', 'i', '!'});
        // The relative names work because the command runs inside the folder. The output name has
        // no extension: the run leaves marked.mp3 and its companion marked.wav. The stdin test
        // repeats alpha 0.5 and delay 700 and compares bytes with marked.wav, so change both
        // places together.
        const auto r = cli({"embed", "--cover", "cover.mp3", "--watermark", "note.txt", "--alpha", "0.5",
                            "--delay", "700", "--output", "marked"},
                           dir_->path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Gives a shared file's full name, for commands whose working folder is another one.
    static fs::path path(const std::string& name) { return *dir_ / name; }
    // Static because SetUpTestSuite runs before a test object exists; it is a raw pointer so that
    // TearDownTestSuite decides when the folder goes.
    static TempDir* dir_;
};

TempDir* CliConventions::dir_ = nullptr;

TEST_F(CliConventions, HelpOnEveryCommandExitsZeroAndNamesItsOptions) {
    // Each row pairs a command line with words its help must contain. The words are searched for
    // anywhere in the text, so wording and layout may change without touching the table.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> names;
    } cases[] = {
        {{"--help"},
         {"info", "decode", "embed", "extract", "play", "Exit status", "5 an output file",
          "130 stopped by Ctrl-C"}},
        {{"-h"}, {"embed", "extract"}},
        {{"info", "--help"}, {"IN", "--json"}},
        {{"decode", "--help"}, {"IN", "OUT"}},
        // Both modes' JSON fields.
        {{"embed", "--help"},
         {"--cover", "--watermark", "--alpha", "--delay", "--output", "--json", "0.3", "repetitions"}},
        {{"extract", "--help"},
         {"--marked", "--original", "--watermark", "--output", "--json", "kinds_differ"}},
        {{"play", "--help"}, {"FILE"}},
        // --help wins over the missing options.
        {{"embed", "--cover", "cover.mp3", "--help"}, {"--alpha"}},
    };
    for (const auto& c : cases) {
        // The trace shows at most two arguments, so the last row appears as "embed --cover".
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const auto r = cli(c.args, dir_->path());
        EXPECT_EQ(r.status, 0) << r.err;
        // Help that was asked for is a result, so it belongs on stdout and stderr must stay empty.
        EXPECT_EQ(r.err, "");
        for (const std::string& name : c.names)
            EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;
    }
    // Options one mode does without are not marked REQUIRED: their text says which mode needs them.
    for (const auto& [command, option] :
         {std::pair{"extract", "--watermark"}, std::pair{"extract", "--original"},
          std::pair{"embed", "--alpha"}}) {
        const std::string out = cli({command, "--help"}, dir_->path()).out;
        // The two spaces before and the one after find the option's own row in the list, not a
        // mention of it in a sentence or a longer option that starts the same way.
        const auto at = out.find("  " + std::string(option) + " ");
        ASSERT_NE(at, std::string::npos) << out;
        // Cuts out the one row. If it is the last and has no line break, find gives npos and
        // substr stops at the end of the text.
        const std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_EQ(line.find("REQUIRED"), std::string::npos) << line;
    }
    const auto v = cli({"--version"}, dir_->path());
    EXPECT_EQ(v.status, 0);
    // rfind with position 0 can match only at the start, so this is a "starts with" test; the
    // number after the name is left open.
    EXPECT_EQ(v.out.rfind("sonavell-cli ", 0), 0u) << v.out;
}

TEST_F(CliConventions, UsageErrorsNameEveryMissingOptionInOneLine) {
    // The "no command" row has no words to look for, so it checks just the status and the shape of
    // the message.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    } cases[] = {
        {"embed alone", {"embed"}, {"--cover", "--watermark", "--alpha", "--delay", "--output"}},
        {"embed with two",
         {"embed", "--cover=cover.mp3", "--delay", "700"},
         {"--watermark", "--alpha", "--output"}},
        {"extract with one", {"extract", "--marked", "marked.mp3"}, {"--original", "--watermark"}},
        {"decode without OUT", {"decode", "cover.mp3"}, {"OUT"}},
        {"info without IN", {"info"}, {"IN"}},
        {"no command", {"--json"}, {}},
        {"unknown command", {"mix", "cover.mp3"}, {"mix"}},
        {"unknown option", {"info", "--colour", "red", "cover.mp3"}, {"--colour"}},
        {"bad alpha in the = form",
         {"embed", "--cover=cover.mp3", "--watermark=note.txt", "--alpha=0.4", "--delay=700", "--output=o"},
         {"0.4", "0.3, 0.5 or 0.8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = cli(c.args, dir_->path());
        // Status 2 marks a wrong command line. The message must be one ended line with the
        // program's name in front, and stdout must stay empty so that a script reading results
        // gets nothing.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("sonavell-cli: ", 0), 0u) << r.err;
        for (const std::string& m : c.mentions)
            EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
    }
    // Both missing names are in the one line, not one at a time.
    const auto r = cli({"extract", "--marked", "marked.mp3"}, dir_->path());
    // Fixes the order and the separator too, which the word-by-word search in the table leaves
    // open.
    EXPECT_NE(r.err.find("missing --original, --watermark"), std::string::npos) << r.err;
}

TEST_F(CliConventions, EqualsFormAndSpaceFormGiveTheSameFiles) {
    // The outputs go to a folder of their own, so the shared one keeps just the fixture's files.
    TempDir cwd;
    const auto spaced = cli({"embed", "--cover", path("cover.mp3"), "--watermark", path("note.txt"),
                             "--alpha", "0.8", "--delay", "900", "--output", "a"},
                            cwd.path());
    // The path needs string() here because a literal cannot be joined to a path with + to make an
    // option; in the spaced form the path converts to a string by itself.
    const auto equals =
        cli({"embed", "--cover=" + path("cover.mp3").string(), "--watermark=" + path("note.txt").string(),
             "--alpha=0.8", "--delay=900", "--output=b"},
            cwd.path());
    // Both runs must have succeeded before their files are read and compared.
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    ASSERT_EQ(equals.status, 0) << equals.err;
    // Equal bytes also require that embedding gives the same result twice and that neither file
    // carries its own name, since a and b differ in that.
    EXPECT_EQ(test::readBytes(cwd / "a.mp3"), test::readBytes(cwd / "b.mp3"));
    EXPECT_EQ(test::readBytes(cwd / "a.wav"), test::readBytes(cwd / "b.wav"));
}

TEST_F(CliConventions, ResultsOnStdoutDiagnosticsOnStderr) {
    TempDir cwd;
    const auto e = cli({"embed", "--cover", path("cover.mp3"), "--watermark", path("note.txt"), "--alpha",
                        "0.5", "--delay", "700", "--output", "m"},
                       cwd.path());
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(lines(e.out), 1) << e.out;
    // "Hi!" is 3 bytes, so 24 bits. 700 microseconds at 44100 Hz is 30.87, of which the whole
    // part, 30, is expected. The prefix stops before the SNR figure, which depends on the encoder.
    EXPECT_EQ(e.out.rfind("Embedded 24 bits into m.mp3: delay 30 bytes, SNR ", 0), 0u) << e.out;
    // The command prints the resolved path, so the expected one is made canonical as well;
    // otherwise a temporary folder reached through a link would fail the test.
    EXPECT_NE(e.err.find(fs::canonical(path("cover.mp3")).string() + "\n"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("Input format: PCM_SIGNED 44100.0 Hz, 16 bit, stereo"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("Writing m.mp3...\n"), std::string::npos) << e.err;
    // Not a terminal: no progress.
    EXPECT_EQ(e.err.find('\r'), std::string::npos) << e.err;

    const auto i = cli({"info", path("cover.mp3")}, cwd.path());
    ASSERT_EQ(i.status, 0) << i.err;
    // For info the path line is the whole of stderr, so this is an exact comparison, unlike the
    // searches for embed.
    EXPECT_EQ(i.err, fs::canonical(path("cover.mp3")).string() + "\n");
    EXPECT_EQ(i.out.rfind("encoding: PCM_SIGNED\n", 0), 0u) << i.out;
}

TEST_F(CliConventions, DashReadsStandardInputAndWritesStandardOutput) {
    TempDir cwd;
    // decode: the WAVE file on stdout is the one written to a file; from stdin it is the same again.
    const auto toFile = cli({"decode", path("cover.mp3"), "c.wav"}, cwd.path());
    const auto toStdout = cli({"decode", path("cover.mp3"), "-"}, cwd.path());
    // The last argument is the file fed to standard input; the "-" in the argument list makes the
    // command read it.
    const auto fromStdin = cli({"decode", "-", "d.wav"}, cwd.path(), path("cover.mp3"));
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
    const auto wave = test::readBytes(cwd / "c.wav");
    // Compares the whole file, header included, so size fields left unfilled when writing to
    // stdout would show up here.
    EXPECT_EQ(std::vector<uint8_t>(toStdout.out.begin(), toStdout.out.end()), wave);
    EXPECT_EQ(test::readBytes(cwd / "d.wav"), wave);
    EXPECT_EQ(fromStdin.err, "-\n");  // the decoded path line names standard input

    const auto info = cli({"info", "-"}, cwd.path(), path("cover.mp3"));
    const auto infoFile = cli({"info", path("cover.mp3")}, cwd.path());
    ASSERT_EQ(info.status, 0) << info.err;
    // Only stdout is compared, because the path line on stderr names the input and so differs
    // between the two runs.
    EXPECT_EQ(info.out, infoFile.out);

    // embed's cover from stdin marks exactly as the file does.
    const auto e = cli({"embed", "--cover", "-", "--watermark", path("note.txt"), "--alpha", "0.5", "--delay",
                        "700", "--output", "s"},
                       cwd.path(), path("cover.mp3"));
    ASSERT_EQ(e.status, 0) << e.err;
    // The fixture's embed used the same cover, watermark, alpha and delay, so its companion file
    // is the expected result.
    EXPECT_EQ(test::readBytes(cwd / "s.wav"), test::readBytes(path("marked.wav")));

    // extract: the original from stdin, the recovered bytes exactly on stdout.
    const auto x = cli({"extract", "--marked", path("marked.mp3"), "--original", "-", "--watermark",
                        path("note.txt"), "--output", "-"},
                       cwd.path(), path("cover.mp3"));
    ASSERT_EQ(x.status, 0) << x.err;
    // An exact match: a line break added for the terminal's sake would corrupt recovered bytes
    // sent to a pipe.
    EXPECT_EQ(x.out, "Hi!");
    // The mark found is the delay in bytes that embed reported, 30 for 700 microseconds.
    EXPECT_NE(x.err.find("Mark = 30\n"), std::string::npos) << x.err;
    // No temporary copy of stdin is left in the working folder.
    EXPECT_FALSE(fs::exists(cwd / "-"));
}

TEST_F(CliConventions, JsonIsOneObjectWithTheFiguresOfTheProse) {
    TempDir cwd;
    const auto i = cli({"info", "--json", path("cover.mp3")}, cwd.path());
    ASSERT_EQ(i.status, 0) << i.err;
    // Checked before parsing, so that a failure shows the text instead of a parse exception.
    ASSERT_EQ(lines(i.out), 1) << i.out;
    const auto info = nlohmann::json::parse(i.out);
    EXPECT_EQ(info.at("encoding"), "PCM_SIGNED");
    EXPECT_EQ(info.at("sample_rate"), 44100.0);
    EXPECT_EQ(info.at("channels"), 2);
    EXPECT_EQ(info.at("sample_size_bits"), 16);
    // Two channels of 16 bits make 2 × 2 = 4 bytes a frame.
    EXPECT_EQ(info.at("frame_size"), 4);
    EXPECT_EQ(info.at("big_endian"), false);
    const auto prose = cli({"info", path("cover.mp3")}, cwd.path());
    // Takes the byte count from the JSON and looks for it in the prose, so the two forms are held
    // to each other without fixing a size that depends on the decoder.
    EXPECT_NE(prose.out.find("PCM bytes: " + std::to_string(info.at("pcm_bytes").get<std::size_t>()) + "\n"),
              std::string::npos)
        << prose.out;

    const auto e = cli({"embed", "--json", "--cover", path("cover.mp3"), "--watermark", path("note.txt"),
                        "--alpha", "0.5", "--delay", "700", "--output", "m"},
                       cwd.path());
    ASSERT_EQ(e.status, 0) << e.err;
    ASSERT_EQ(lines(e.out), 1) << e.out;
    const auto embed = nlohmann::json::parse(e.out);
    EXPECT_EQ(embed.at("output"), "m.mp3");
    EXPECT_EQ(embed.at("companion"), "m.wav");
    EXPECT_EQ(embed.at("kind"), "text");
    EXPECT_EQ(embed.at("bits"), 24);
    // 0.5 is exact in binary, so equality holds whether the value passed through a float or a
    // double; 0.3 would not allow that.
    EXPECT_EQ(embed.at("alpha"), 0.5);
    EXPECT_EQ(embed.at("delay_us"), 700);
    EXPECT_EQ(embed.at("delay_bytes"), 30);
    EXPECT_EQ(embed.at("format").at("sample_rate"), 44100.0);
    // The ratio is not fixed, since it depends on the encoder. It must be a number, not null, and
    // above 0 dB, which means the signal is stronger than the change made to it.
    EXPECT_TRUE(embed.at("snr_db").is_number()) << e.out;
    EXPECT_GT(embed.at("snr_db").get<double>(), 0.0);
    EXPECT_TRUE(embed.at("elapsed_ms").is_number_integer());
    EXPECT_EQ(embed.at("watermark_txt"), "watermark.txt");
    EXPECT_EQ(embed.at("text_cut"), false);

    const auto x = cli({"extract", "--json", "--marked", "m.mp3", "--original", path("cover.mp3"),
                        "--watermark", path("note.txt")},
                       cwd.path());
    ASSERT_EQ(x.status, 0) << x.err;
    ASSERT_EQ(lines(x.out), 1) << x.out;
    const auto got = nlohmann::json::parse(x.out);
    EXPECT_EQ(got.at("kind"), "text");
    EXPECT_EQ(got.at("text"), "Hi!");
    EXPECT_EQ(got.at("bytes"), 3);
    EXPECT_EQ(got.at("bits"), 24);
    EXPECT_EQ(got.at("mark"), 30);
    // Without --output the recovered text is in the object itself and the output field is present
    // but null.
    EXPECT_TRUE(got.at("output").is_null());
    EXPECT_TRUE(got.at("elapsed_ms").is_number_integer());

    const auto f = cli({"extract", "--json", "--marked", "m.mp3", "--original", path("cover.mp3"),
                        "--watermark", path("note.txt"), "--output=got.txt"},
                       cwd.path());
    ASSERT_EQ(f.status, 0) << f.err;
    const auto stored = nlohmann::json::parse(f.out);
    EXPECT_EQ(stored.at("output"), "got.txt");
    // With --output the text goes to the file and its field is left out, not set to null.
    EXPECT_FALSE(stored.contains("text"));
    EXPECT_EQ(test::readBytes(cwd / "got.txt"), test::readBytes(path("note.txt")));
}

}  // namespace
}  // namespace sonavell
