// The catalogue workflow: the batch manifest and its shards, batch marking (restartable, a broken row
// failing alone), the fingerprint catalogue and identify, as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/Fingerprint.h"
#include "catalogue/Manifest.h"
#include "catalogue/Sqlite.h"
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

// Generated originals of 20 s, stored by fingerprint alone, each named /originals/SEED.mp3.
std::vector<Catalogue::NewEntry> generatedOriginals(std::initializer_list<std::uint32_t> seeds) {
    std::vector<Catalogue::NewEntry> entries;
    for (const std::uint32_t seed : seeds) {
        const PcmBytes pcm = test::musicPcm(11025, 1, 20.0, seed);
        auto items = fingerprintPcm(
            std::span(reinterpret_cast<const std::int16_t*>(pcm.data()), pcm.size() / 2), 11025, 1);
        EXPECT_TRUE(items) << items.error();
        Catalogue::NewEntry e;
        e.path = "/originals/" + std::to_string(seed) + ".mp3";
        if (items) e.fp.items = std::move(*items);
        e.fp.seconds = 20.0;
        e.fp.rate = 11025;
        e.fp.channels = 1;
        e.fp.format = "generated";
        entries.push_back(std::move(e));
    }
    return entries;
}

void store(Catalogue& cat, std::span<const Catalogue::NewEntry> entries) {
    auto tx = cat.transaction();
    ASSERT_TRUE(tx) << tx.error();
    ASSERT_TRUE(cat.storeFingerprints(entries));
    ASSERT_TRUE(tx->commit());
}

// The original each query finds first ("" for none), read through the key file; the same lookups inside a
// transaction of the caller's, which keeps the key file out, must agree in every figure.
std::vector<std::string> firstFound(Catalogue& cat,
                                    const std::vector<std::span<const std::uint32_t>>& queries) {
    auto viaKeys = cat.lookupAll(queries, 3);
    EXPECT_TRUE(viaKeys) << viaKeys.error();
    std::vector<std::string> out;
    if (!viaKeys) return out;
    {
        auto tx = cat.transaction();
        EXPECT_TRUE(tx) << tx.error();
        auto viaIndex = cat.lookupAll(queries, 3);
        EXPECT_TRUE(viaIndex) << viaIndex.error();
        if (viaIndex) {
            EXPECT_EQ(viaIndex->size(), viaKeys->size());
            for (std::size_t k = 0; k < std::min(viaIndex->size(), viaKeys->size()); ++k) {
                const auto& a = (*viaKeys)[k];
                const auto& b = (*viaIndex)[k];
                EXPECT_EQ(a.size(), b.size()) << "query " << k;
                for (std::size_t m = 0; m < std::min(a.size(), b.size()); ++m) {
                    EXPECT_EQ(a[m].entry.id, b[m].entry.id) << "query " << k;
                    EXPECT_EQ(a[m].votes, b[m].votes) << "query " << k;
                    EXPECT_EQ(a[m].offset, b[m].offset) << "query " << k;
                    EXPECT_EQ(a[m].bitErrors, b[m].bitErrors) << "query " << k;
                }
            }
        }
    }
    for (const auto& matches : *viaKeys) {
        const bool same = !matches.empty() && matches.front().bitErrors <= kSameRecordingBitErrors;
        out.push_back(same ? matches.front().entry.path.string() : "");
    }
    return out;
}

// The lookup's key file serves what the catalogue holds after every kind of change to it: ours (add, remove),
// one stored with no refresh, one by another program straight into SQLite, and one under a write-ahead log
// (whose commits leave the file's own stamp as it was).
TEST(CatalogueKeys, LookupsFollowEveryChangeToTheCatalogue) {
    test::TempDir dir;
    const fs::path db = dir / "cat.db";
    auto cat = Catalogue::open(db);
    ASSERT_TRUE(cat) << cat.error();
    const auto entries = generatedOriginals({41, 42, 43, 44, 45, 46});
    store(*cat, std::span(entries).first(3));
    ASSERT_TRUE(cat->refreshKeys());
    ASSERT_TRUE(fs::is_regular_file(keyFileOf(db)));
    // 8 s of each from 5 s in.
    std::vector<std::span<const std::uint32_t>> excerpts;
    for (const auto& e : entries) excerpts.push_back(std::span(e.fp.items).subspan(40, 64));
    const auto name = [&](std::size_t i) { return entries[i].path.string(); };
    EXPECT_EQ(firstFound(*cat, excerpts), (std::vector<std::string>{name(0), name(1), name(2), "", "", ""}));

    ASSERT_TRUE(cat->remove(entries[0].path));
    EXPECT_EQ(firstFound(*cat, excerpts), (std::vector<std::string>{"", name(1), name(2), "", "", ""}));

    store(*cat, std::span(entries).subspan(3, 1));
    EXPECT_EQ(firstFound(*cat, excerpts), (std::vector<std::string>{"", name(1), name(2), name(3), "", ""}));

    {
        auto raw = SqlDatabase::open(db, SqlOpen::Existing);
        ASSERT_TRUE(raw);
        ASSERT_TRUE(
            raw->exec("BEGIN; DELETE FROM fingerprint_index WHERE original IN (SELECT id FROM originals "
                      "WHERE path = '" +
                      name(1) + "'); DELETE FROM originals WHERE path = '" + name(1) + "'; COMMIT;"));
    }
    EXPECT_EQ(firstFound(*cat, excerpts), (std::vector<std::string>{"", "", name(2), name(3), "", ""}));

    {
        auto raw = SqlDatabase::open(db, SqlOpen::Existing);
        ASSERT_TRUE(raw);
        ASSERT_TRUE(raw->exec("PRAGMA journal_mode = WAL"));
    }
    EXPECT_EQ(firstFound(*cat, excerpts), (std::vector<std::string>{"", "", name(2), name(3), "", ""}));
    store(*cat, std::span(entries).subspan(4, 1));
    EXPECT_EQ(firstFound(*cat, excerpts), (std::vector<std::string>{"", "", name(2), name(3), name(4), ""}));
}

// A key file that is not the catalogue's as it is (cut short, another catalogue's, a folder in its place)
// is never read: lookups find what the catalogue holds, and a folder in its place is left as it is.
TEST(CatalogueKeys, AKeyFileNotTheCataloguesIsNeverRead) {
    const auto entries = generatedOriginals({51, 52, 53});
    std::vector<std::span<const std::uint32_t>> excerpts;
    for (const auto& e : entries) excerpts.push_back(std::span(e.fp.items).subspan(40, 64));
    struct Case {
        const char* name;
        std::function<void(const fs::path& db, const fs::path& other)> spoil;
    };
    const std::vector<Case> cases = {
        {"cut short",
         [](const fs::path& db, const fs::path&) {
             fs::resize_file(keyFileOf(db), fs::file_size(keyFileOf(db)) / 2);
         }},
        {"another catalogue's",
         [](const fs::path& db, const fs::path& other) {
             fs::copy_file(keyFileOf(other), keyFileOf(db), fs::copy_options::overwrite_existing);
         }},
        {"a folder in its place",
         [](const fs::path& db, const fs::path&) {
             fs::remove(keyFileOf(db));
             fs::create_directory(keyFileOf(db));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path db = dir / "cat.db", other = dir / "other.db";
        {
            // The other holds the first original alone, under the same number as this one's.
            auto cat = Catalogue::open(other);
            ASSERT_TRUE(cat) << cat.error();
            store(*cat, std::span(entries).first(1));
            ASSERT_TRUE(cat->refreshKeys());
        }
        {
            auto cat = Catalogue::open(db);
            ASSERT_TRUE(cat) << cat.error();
            store(*cat, std::span(entries).subspan(1));
            ASSERT_TRUE(cat->refreshKeys());
        }
        c.spoil(db, other);
        auto cat = Catalogue::open(db, CatalogueOpen::Existing);
        ASSERT_TRUE(cat) << cat.error();
        EXPECT_EQ(firstFound(*cat, excerpts),
                  (std::vector<std::string>{"", entries[1].path.string(), entries[2].path.string()}));
        EXPECT_TRUE(!fs::is_directory(keyFileOf(db)) || fs::is_empty(keyFileOf(db)));
    }
}

}  // namespace
}  // namespace sonavell
