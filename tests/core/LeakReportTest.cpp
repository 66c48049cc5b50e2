// The leak report: what it states about the found file, the original and the recipient, the escaping of
// every user string, the targets it refuses, and identify --report as a user runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The report from an identification made by hand: every field it must state, each user string escaped, an
// image recipient inline, an original that cannot be read now said so, and the targets it never replaces.
TEST(LeakReport, HtmlStatesEveryFieldEscaped) {
    test::TempDir dir;
    const fs::path suspect = dir / "found <1> & co.mp3";
    const fs::path original = dir / "orig's \"song\".mp3";
    writeText(suspect, std::string(1000, 'x'));
    writeText(original, "the original's bytes");
    CatalogueMatch match;
    match.entry = {7, original, 1234, 75.5, "MPEG audio", 600};
    match.bitErrors = 0.125;
    IdentifyResult r;
    r.verdict = IdentifyVerdict::Identified;
    r.candidates = {match};
    r.original = match;
    const std::string who = "<b>Bob</b> & \"Co\"";
    r.payload = TypedPayload{PayloadType::Text, std::vector<uint8_t>(who.begin(), who.end())};
    r.originalsTried = 2;
    r.suspectSeconds = 61.0;
    r.suspectFormat = "aac in mov,mp4,m4a";
    const auto newYear2026 = std::chrono::system_clock::from_time_t(1767225600);
    auto html = leakReportHtml({suspect, r, "1.2 <beta>", newYear2026});
    ASSERT_TRUE(html) << html.error();
    for (const std::string& part :
         {std::string("Identified"), htmlEscape(suspect.filename().string()), htmlEscape(suspect.string()),
          std::string("1000 bytes"), *sha256OfFile(suspect), std::string("1:01 (61.0 s)"),
          std::string("aac in mov,mp4,m4a"), htmlEscape(original.string()), std::string("1234 bytes"),
          std::string("1:16 (75.5 s)"), *sha256OfFile(original), std::string("12.5 %"), htmlEscape(who),
          std::string("1.14e-05"), std::string("Sonavell 1.2 &lt;beta&gt;"),
          std::string("2026-01-01 00:00:00 UTC")})
        EXPECT_TRUE(has(*html, part)) << part;
    for (const std::string& raw :
         {std::string("<b>Bob"), std::string("found <1>"), std::string("<beta>"), std::string("orig's")})
        EXPECT_FALSE(has(*html, raw)) << raw;

    // An image recipient is shown inline; an original moved away since is said so, not a failure.
    r.payload = TypedPayload{PayloadType::Gif, {'G', 'I', 'F', '8', '9', 'a'}};
    fs::remove(original);
    html = leakReportHtml({suspect, r, "1", newYear2026});
    ASSERT_TRUE(html) << html.error();
    EXPECT_TRUE(has(*html, "An image of 6 bytes")) << *html;
    EXPECT_TRUE(has(*html, "src=\"data:image/gif;base64,R0lGODlh\"")) << *html;
    EXPECT_TRUE(has(*html, "cannot be read: ")) << *html;

    // Not in the catalogue: no original, recipient or chance to state.
    IdentifyResult unknown;
    unknown.verdict = IdentifyVerdict::NotInCatalogue;
    html = leakReportHtml({suspect, unknown, "1", newYear2026});
    ASSERT_TRUE(html) << html.error();
    EXPECT_TRUE(has(*html, "Not in the catalogue"));
    for (const char* absent : {"<h2>Original</h2>", "<h2>Recipient</h2>", "Chance of a false answer"})
        EXPECT_FALSE(has(*html, absent)) << absent;

    // Written whole, as returned; never over the found file or the original (however named), and not at
    // all when the found file cannot be read.
    writeText(original, "the original's bytes");
    r.payload = TypedPayload{PayloadType::Text, {'B', 'o', 'b'}};
    std::string kept;
    ASSERT_TRUE(writeLeakReport(dir / "report.html", {suspect, r, "1", newYear2026}, &kept));
    EXPECT_EQ(readText(dir / "report.html"), kept);
    fs::create_symlink(original, dir / "link.html");
    struct Case {
        fs::path target, suspect;
        ErrorKind kind;
        const char* says;
    };
    for (const Case& c : {Case{suspect, suspect, ErrorKind::Output, "would replace the found file"},
                          Case{dir / "link.html", suspect, ErrorKind::Output, "would replace the original"},
                          Case{dir / "new.html", dir / "gone.mp3", ErrorKind::Input, "gone.mp3"}}) {
        SCOPED_TRACE(c.target);
        const Status s = writeLeakReport(c.target, {c.suspect, r, "1", newYear2026});
        ASSERT_FALSE(s);
        EXPECT_EQ(s.kind(), c.kind);
        EXPECT_TRUE(has(s.error(), c.says)) << s.error();
    }
    EXPECT_EQ(readText(suspect), std::string(1000, 'x'));
    EXPECT_EQ(readText(original), "the original's bytes");
    EXPECT_FALSE(fs::exists(dir / "new.html"));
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
