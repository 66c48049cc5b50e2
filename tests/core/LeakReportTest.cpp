// The leak report: what it states about the found file, the original and the recipient, the escaping of
// every user string, and identify --report as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "catalogue/LeakReport.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::runProcess;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LeakReport, Sha256AndEscaping) {
    test::TempDir dir;
    struct Case {
        std::string bytes, sha;
    };
    for (const Case& c : {Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                          Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}) {
        writeText(dir / "f", c.bytes);
        auto sha = sha256OfFile(dir / "f");
        ASSERT_TRUE(sha) << sha.error();
        EXPECT_EQ(*sha, c.sha);
    }
    EXPECT_FALSE(sha256OfFile(dir / "missing"));
    EXPECT_FALSE(sha256OfFile(dir.path()));  // a folder
    EXPECT_EQ(htmlEscape("<a href=\"x\">Tom & 'Jerry'</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
    // One original tried: 3 placings x 2 grids x 4095 lengths of CRC-32 checks.
    EXPECT_DOUBLE_EQ(crcChecksBound(1), 24570.0);
    EXPECT_NEAR(falseAnswerBound(1), 5.72e-6, 0.01e-6);
    EXPECT_DOUBLE_EQ(falseAnswerBound(0), 0.0);
}

TEST(LeakReport, IdentifyWritesTheReport) {
    test::TempDir dir;
    fs::create_directories(dir / "orig");
    test::writeMp3(dir / "orig/song.mp3", test::musicPcm(44100, 2, 20.0, 21), 44100, 2);
    // The recipient text carries markup: the report shows it, never runs it.
    const std::string who = "<b>Bob</b> & \"Co\"";
    writeText(dir / "manifest.csv", "cover,output,watermark\norig/song.mp3,out/song-bob,\"text:" +
                                        std::string("<b>Bob</b> & \"\"Co\"\"") + "\"\n");
    const auto batch = runProcess({SONAVELL_CLI, "batch", (dir / "manifest.csv").string()});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const auto add = runProcess({SONAVELL_CLI, "catalogue", "add", (dir / "orig").string()});
    ASSERT_EQ(add.status, 0) << add.err;
    const std::string db = (dir / "orig/sonavell-catalogue.db").string();
    test::writeMp3(dir / "found <1>.mp3", test::toPcm(test::decodeAll(dir / "out/song-bob.mp3")), 44100, 2);

    const fs::path report = dir / "report.html";
    const auto id = runProcess({SONAVELL_CLI, "identify", "--db", db, "--report", report.string(),
                                (dir / "found <1>.mp3").string()});
    ASSERT_EQ(id.status, 0) << id.err << id.out;
    const std::string html = readText(report);
    EXPECT_TRUE(has(html, htmlEscape(who))) << html;
    EXPECT_FALSE(has(html, "<b>Bob</b>"));
    EXPECT_TRUE(has(html, "found &lt;1&gt;.mp3"));
    EXPECT_FALSE(has(html, "found <1>"));
    EXPECT_TRUE(has(html, *sha256OfFile(dir / "found <1>.mp3")));
    EXPECT_TRUE(has(html, *sha256OfFile(dir / "orig/song.mp3")));
    EXPECT_TRUE(has(html, "song.mp3"));
    EXPECT_TRUE(has(html, "Identified"));
    EXPECT_TRUE(has(html, "5.72e-06")) << html;  // one original tried
    EXPECT_TRUE(has(html, "Mapped onto the original"));
    EXPECT_TRUE(has(html, "MPEG audio"));

    // Unknown audio: a report that says so, and no recipient in it.
    test::writeMp3(dir / "other.mp3", test::speechPcm(44100, 1, 8.0, 3), 44100, 1);
    const auto other = runProcess(
        {SONAVELL_CLI, "identify", "--db", db, "--report", report.string(), (dir / "other.mp3").string()});
    EXPECT_EQ(other.status, 4) << other.err;
    const std::string none = readText(report);
    EXPECT_TRUE(has(none, "Not in the catalogue"));
    EXPECT_FALSE(has(none, "Recipient"));
    EXPECT_FALSE(has(none, "Chance of a false answer"));

    // The report never replaces the found file; one report is for one file.
    const auto over = runProcess({SONAVELL_CLI, "identify", "--db", db, "--report",
                                  (dir / "other.mp3").string(), (dir / "other.mp3").string()});
    EXPECT_NE(over.status, 0);
    EXPECT_TRUE(has(over.err, "would replace the found file")) << over.err;
    EXPECT_GT(fs::file_size(dir / "other.mp3"), 1000u);
    const auto two = runProcess({SONAVELL_CLI, "identify", "--db", db, "--report", report.string(),
                                 (dir / "other.mp3").string(), (dir / "found <1>.mp3").string()});
    EXPECT_EQ(two.status, 2) << two.err;
}

}  // namespace
}  // namespace sonavell
