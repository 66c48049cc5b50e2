// sonavell-cli extract in every mode: "-" as the marked copy, the original or the output gives what the file
// gives (the same watermark, JSON, verdict and exit status, an error naming "-"), and blind mode, which reads
// no original, leaves standard input to the marked copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;

test::ProcessResult cli(std::vector<std::string> args, const fs::path& cwd, const fs::path& stdinFrom = {}) {
    args.insert(args.begin(), SONAVELL_CLI);
    return test::runProcess(args, cwd, stdinFrom);
}

// The --json object: the line of `text` that is one, without its time.
nlohmann::json objectIn(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("{")) continue;
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object()) j.erase("elapsed_ms");
        return j;
    }
    return nullptr;
}

std::string lastLine(std::string text) {
    if (text.ends_with('\n')) text.pop_back();
    return text.substr(text.rfind('\n') + 1);  // npos + 1 is 0: a single line
}

// `args` with `option` set to `value`, added when it is not there.
std::vector<std::string> given(std::vector<std::string> args, const std::string& option,
                               const std::string& value) {
    const auto at = std::find(args.begin(), args.end(), option);
    if (at == args.end()) {
        args.insert(args.end(), {option, value});
    } else {
        *std::next(at) = value;
    }
    return args;
}

class CliExtract : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const fs::path d = dir_->path();
        test::writeMp3(d / "cover.mp3", test::musicPcm(44100, 2, 14.0, 29), 44100, 2);
        test::writeBytes(d / "junk.mp3", std::vector<uint8_t>(3000, 'x'));
        test::writeBytes(d / "note.txt", {'H', 'i', '\n'});
        test::writeBytes(d / "id.txt", {'I', 'D', '-', '4', '2'});
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"embed", "--cover", "cover.mp3", "--watermark", "note.txt", "--alpha", "0.5", "--delay",
                  "700", "--output", "echo"},
                 {"embed", "--robust", "--cover", "cover.mp3", "--watermark", "id.txt", "--output", "robust"},
                 {"embed", "--blind", "--cover", "cover.mp3", "--watermark", "id.txt", "--output",
                  "blind"}}) {
            const auto r = cli(args, d);
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path path(const std::string& name) { return dir_->path() / name; }
    static test::TempDir* dir_;
};

test::TempDir* CliExtract::dir_ = nullptr;

// Each mode's extract --json with the watermark file.
const std::vector<std::string> kEcho{"extract",    "--json",    "--marked",    "echo.mp3",
                                     "--original", "cover.mp3", "--watermark", "note.txt"};
const std::vector<std::string> kRobust{"extract",    "--json",    "--robust",    "--marked", "robust.mp3",
                                       "--original", "cover.mp3", "--watermark", "id.txt"};
const std::vector<std::string> kBlind{"extract",   "--json",      "--blind", "--marked",
                                      "blind.mp3", "--watermark", "id.txt"};

TEST_F(CliExtract, StandardInputActsAsTheFileInEveryMode) {
    const struct {
        const char* what;
        const std::vector<std::string>& args;
        const char* option;
        std::string file;
    } cases[] = {
        {"byte-echo original", kEcho, "--original", "cover.mp3"},
        {"robust marked", kRobust, "--marked", "robust.mp3"},
        {"robust original", kRobust, "--original", "cover.mp3"},
        {"blind marked", kBlind, "--marked", "blind.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = [&](const std::string& value, const std::string& stdinFrom) {
            return cli(given(c.args, c.option, value), dir_->path(),
                       stdinFrom.empty() ? fs::path() : path(stdinFrom));
        };
        const auto file = run(c.file, "");
        const auto piped = run("-", c.file);
        ASSERT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(objectIn(piped.out), objectIn(file.out));
        // With --json too, every mode ends with its verdict on stderr.
        EXPECT_EQ(lastLine(file.err), "sonavell-cli: the watermark matches the original watermark file");
        EXPECT_EQ(lastLine(piped.err), lastLine(file.err));

        // Not audio: the one error line names the input as the user gave it.
        const auto badFile = run("junk.mp3", "");
        const auto badPiped = run("-", "junk.mp3");
        EXPECT_EQ(badFile.status, 3) << badFile.err;
        EXPECT_EQ(badPiped.status, 3) << badPiped.err;
        const std::size_t at = badFile.err.find("junk.mp3: ");
        ASSERT_NE(at, std::string::npos) << badFile.err;
        EXPECT_EQ(badPiped.err, "sonavell-cli: -" + badFile.err.substr(at + 8));
    }
}

TEST_F(CliExtract, StandardOutputGetsTheBytesTheFileGets) {
    for (const auto& [mode, args] :
         {std::pair{"byte-echo", kEcho}, std::pair{"robust", kRobust}, std::pair{"blind", kBlind}}) {
        SCOPED_TRACE(mode);
        const auto file = cli(given(args, "--output", "got.bin"), dir_->path());
        const auto piped = cli(given(args, "--output", "-"), dir_->path());
        ASSERT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(piped.status, 0) << piped.err;
        const auto bytes = test::readBytes(path("got.bin"));
        EXPECT_EQ(piped.out, std::string(bytes.begin(), bytes.end()));
        // The object goes to stderr, the same but for the file it names.
        nlohmann::json expected = objectIn(file.out);
        EXPECT_EQ(expected["output"], "got.bin");
        expected["output"] = nullptr;
        EXPECT_EQ(objectIn(piped.err), expected);
        EXPECT_EQ(lastLine(piped.err), lastLine(file.err));
        fs::remove(path("got.bin"));
    }
}

// Blind mode reads no original, so "-" as --original claims nothing: standard input stays the marked copy's.
TEST_F(CliExtract, BlindModeLeavesStandardInputToTheMarkedCopy) {
    const auto piped =
        cli(given(given(kBlind, "--marked", "-"), "--original", "-"), dir_->path(), path("blind.mp3"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(objectIn(piped.out)["text"], "ID-42");
}

}  // namespace
}  // namespace sonavell
