// The catalogue workflow: the batch manifest and its shards, batch marking (restartable, a broken row
// failing alone), the fingerprint catalogue and identify, as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/Manifest.h"
#include "support/JsonLines.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::jsonLines;
using test::runProcess;

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(Manifest, ColumnsQuotingAndRowsThatFailAlone) {
    const std::string text =
        "\xEF\xBB\xBFWatermark, Output ,cover,strength\r\n"
        "\"text:Hello, \"\"World\"\"\",out/a,covers/a.mp3,dense\r\n"
        "\n"
        "notes/b.txt,/abs/b.mp3,covers/b.mp3,\n"
        "text:c,out/c.mp3,covers/c.mp3,loud\n"
        "text:d,out/a.mp3,covers/d.mp3,\n"
        ",out/e,covers/e.mp3\n";
    auto m = parseManifest(text, "/data");
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->rows.size(), 5u);
    const ManifestRow& a = m->rows[0];
    EXPECT_EQ(a.watermark, "text:Hello, \"World\"");
    EXPECT_EQ(a.cover, fs::path("/data/covers/a.mp3"));
    EXPECT_EQ(a.output, fs::path("/data/out/a.mp3"));  // ".mp3" added as embed adds it
    EXPECT_EQ(a.strength, RobustStrength::Dense);
    EXPECT_TRUE(a.watermarkFile.empty());
    EXPECT_EQ(a.problem, "");
    EXPECT_EQ(m->rows[1].line, 4u);  // the blank line counts, the row number does not
    EXPECT_EQ(m->rows[1].number, 2u);
    EXPECT_EQ(m->rows[1].watermarkFile, fs::path("/data/notes/b.txt"));
    EXPECT_EQ(m->rows[1].output, fs::path("/abs/b.mp3"));
    EXPECT_NE(m->rows[2].problem.find("strength 'loud'"), std::string::npos);
    checkRowFiles(*m, {});  // the clash of outputs is found by where they lead
    EXPECT_NE(m->rows[3].problem.find("row 1 (line 2) already writes"), std::string::npos)
        << m->rows[3].problem;
    EXPECT_NE(m->rows[4].problem.find("needs a cover, an output and a watermark"), std::string::npos);

    for (const char* bad : {"", "\n\n", "cover,output\nx,y\n", "cover;output;watermark\n"})
        EXPECT_FALSE(parseManifest(bad, "/data")) << bad;
    auto mode =
        parseManifest("cover,output,watermark,mode\nc.mp3,o,text:x,echo\nc.mp3,p,text:x,Robust\n", "/");
    ASSERT_TRUE(mode);
    EXPECT_NE(mode->rows[0].problem.find("mode 'echo'"), std::string::npos);
    EXPECT_EQ(mode->rows[1].problem, "");
}

TEST(Manifest, ShardsCoverEveryRowOnce) {
    for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{{"1/1", true},
                                                                            {"3/3", true},
                                                                            {"0/2", false},
                                                                            {"3/2", false},
                                                                            {"1/0", false},
                                                                            {"1-2", false},
                                                                            {"a/2", false},
                                                                            {"1/2x", false},
                                                                            {"", false}})
        EXPECT_EQ(static_cast<bool>(parseShard(text)), ok) << text;
    for (std::size_t n = 1; n <= 4; ++n) {
        for (std::size_t row = 1; row <= 9; ++row) {
            int takers = 0;
            for (std::size_t k = 1; k <= n; ++k)
                takers += parseShard(std::to_string(k) + "/" + std::to_string(n))->takes(row);
            EXPECT_EQ(takers, 1) << row << " of " << n;
        }
    }
}

// Two originals, three recipients and a broken row: batch, rerun, shards, a changed recipient, then the
// catalogue and identify on a re-encoded copy and on audio that is not in it.
TEST(CatalogueCli, BatchThenIdentify) {
    test::TempDir dir;
    fs::create_directories(dir / "orig");
    test::writeMp3(dir / "orig/one.mp3", test::musicPcm(44100, 2, 16.0, 11), 44100, 2);
    test::writeMp3(dir / "orig/two.mp3", test::musicPcm(44100, 2, 8.0, 12), 44100, 2);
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
    std::map<int, std::string> status;
    for (const auto& j : jsonLines(first.out)) status[j["row"].get<int>()] = j["status"];
    EXPECT_EQ(status,
              (std::map<int, std::string>{{1, "marked"}, {2, "marked"}, {3, "failed"}, {4, "marked"}}));
    EXPECT_NE(first.err.find("3 marked, 0 skipped, 1 failed of 4 rows"), std::string::npos) << first.err;

    for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
             {"out/one-alice.mp3", "Alice"}, {"out/one-bob.mp3", "Bob"}}) {
        const auto x = runProcess({SONAVELL_CLI, "extract", "--robust", "--marked", (dir / file).string(),
                                   "--original", (dir / "orig/one.mp3").string()});
        EXPECT_EQ(x.status, 0) << x.err;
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
    const auto readd = runProcess({SONAVELL_CLI, "catalogue", "add", "--db", db, (dir / "orig").string()});
    EXPECT_NE(readd.out.find("0 added, 0 updated, 2 unchanged"), std::string::npos) << readd.out;
    const auto list = runProcess({SONAVELL_CLI, "catalogue", "list", "--db", db});
    EXPECT_NE(list.out.find("one.mp3\t0:16\tMPEG audio, 44100 Hz, 2 channels"), std::string::npos)
        << list.out;

    // A re-encoded copy of Bob's, and audio the catalogue does not hold.
    test::writeMp3(dir / "found.mp3", test::toPcm(test::decodeAll(dir / "out/one-bob.mp3")), 44100, 2);
    test::writeMp3(dir / "other.mp3", test::speechPcm(44100, 1, 8.0, 5), 44100, 1);
    // An excerpt from further in than the detector aligns by itself: its fingerprint places it.
    const PcmBytes alice = test::toPcm(test::decodeAll(dir / "out/one-alice.mp3"));
    test::writeMp3(dir / "excerpt.mp3", PcmBytes(alice.begin() + 9 * 44100 * 4, alice.end()), 44100, 2);
    const auto found = runProcess({SONAVELL_CLI, "identify", "--db", db, "--json",
                                   (dir / "found.mp3").string(), (dir / "other.mp3").string(),
                                   (dir / "orig/two.mp3").string(), (dir / "excerpt.mp3").string()});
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
    EXPECT_TRUE(results[1]["original"].is_null());
    // An unmarked original is in the catalogue, and carries no recipient.
    EXPECT_EQ(results[2]["verdict"], "no_mark");
    EXPECT_TRUE(results[2]["message"].get<std::string>().starts_with("in the catalogue, no mark found"));
    EXPECT_FALSE(results[2].contains("recipient"));

    const auto text = runProcess({SONAVELL_CLI, "identify", "--db", db, (dir / "found.mp3").string()});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("one.mp3, recipient \"Bob\""), std::string::npos) << text.out;

    // Forgetting an original: its copies are then not in the catalogue.
    const auto rm =
        runProcess({SONAVELL_CLI, "catalogue", "remove", "--db", db, (dir / "orig/one.mp3").string()});
    EXPECT_EQ(rm.status, 0) << rm.err;
    const auto gone = runProcess({SONAVELL_CLI, "identify", "--db", db, (dir / "found.mp3").string()});
    EXPECT_EQ(gone.status, 4);
    EXPECT_NE(gone.out.find("not in the catalogue"), std::string::npos) << gone.out;
    const auto none = runProcess(
        {SONAVELL_CLI, "identify", "--db", (dir / "nothing.db").string(), (dir / "found.mp3").string()});
    EXPECT_EQ(none.status, 3);
    EXPECT_FALSE(fs::exists(dir / "nothing.db"));
}

}  // namespace
}  // namespace sonavell
