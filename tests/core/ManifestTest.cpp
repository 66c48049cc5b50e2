// The batch manifest: its CSV as spreadsheets write it (quoting, a byte-order mark, columns in any order),
// paths taken from the manifest's folder, rows that fail alone, outputs that are never inputs nor shared, and
// the shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/Manifest.h"
#include "support/TestSupport.h"

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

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

// A quote inside an unquoted field is a plain character, a quoted field is kept exactly, and a quote never
// closed fails its row alone: no row swallows the ones after it.
TEST(Manifest, QuotesAsSpreadsheetsWriteThem) {
    struct Case {
        const char* row;
        const char* watermark;  // expected, when the row has no problem
        const char* problem;    // expected part of the problem, else nullptr
    };
    const std::vector<Case> cases = {
        {"a.mp3,o1,text:Carol 5\" floppy", "text:Carol 5\" floppy", nullptr},
        {"a.mp3,o2,text:Alice \"Al\" Rahman", "text:Alice \"Al\" Rahman", nullptr},
        {"a.mp3,o3,\"  text:kept as written  \"", "  text:kept as written  ", nullptr},
        {"a.mp3,o4, \"text:Dewi, \"\"Sari\"\"\" ", "text:Dewi, \"Sari\"", nullptr},
        {"a.mp3,o5,\"text:two\nlines\"", "text:two\nlines", nullptr},
        {"a.mp3,o6,\"text:x\"y", nullptr, "text after the closing quote of field 3"},
        {"a.mp3,o7,\"text:Eve", nullptr, "a quoted field is never closed"},
        {"a.mp3,o8,text:Frank", "text:Frank", nullptr},
    };
    std::string text = "cover,output,watermark\n";
    for (const Case& c : cases) text += std::string(c.row) + "\n";
    auto m = parseManifest(text, "/data");
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->rows.size(), cases.size());
    std::size_t line = 2;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ManifestRow& row = m->rows[i];
        SCOPED_TRACE(cases[i].row);
        EXPECT_EQ(row.number, i + 1);
        EXPECT_EQ(row.line, line);
        line += static_cast<std::size_t>(
                    std::count(cases[i].row, cases[i].row + std::strlen(cases[i].row), '\n')) +
                1;
        EXPECT_EQ(row.output, fs::path("/data/o" + std::to_string(i + 1) + ".mp3"));
        if (cases[i].problem != nullptr) {
            EXPECT_NE(row.problem.find(cases[i].problem), std::string::npos) << row.problem;
            EXPECT_NE(row.problem.find("line " + std::to_string(row.line)), std::string::npos) << row.problem;
            EXPECT_EQ(row.problemKind, ErrorKind::Usage);
        } else {
            EXPECT_EQ(row.problem, "");
            EXPECT_EQ(row.watermark, cases[i].watermark);
        }
    }
    // A broken quote in the header names it; strength and mode ignore case as the header does.
    EXPECT_FALSE(parseManifest("cover,\"output,watermark\n", "/"));
    auto cased = parseManifest(
        "Cover,Output,Watermark,Strength,Mode\nc.mp3,p,text:x,DENSE,Robust\nc.mp3,q,text:x,Gentle,\n", "/");
    ASSERT_TRUE(cased);
    EXPECT_EQ(cased->rows[0].problem, "");
    EXPECT_EQ(cased->rows[0].strength, RobustStrength::Dense);
    EXPECT_EQ(cased->rows[1].strength, RobustStrength::Gentle);
}

// An output is never a file some row reads, and two rows never write one file, however the paths are
// spelt: links, symlinked folders, folders not made yet.
TEST(Manifest, OutputsNeverInputsNorShared) {
    TempDir dir;
    fs::create_directories(dir / "orig");
    fs::create_directories(dir / "out");
    writeText(dir / "orig/a.mp3", "cover");
    writeText(dir / "orig/b.mp3", "cover");
    writeText(dir / "notes.txt", "Dewi");
    fs::create_directory_symlink("orig", dir / "olink");
    fs::create_directory_symlink("out", dir / "link");
    fs::create_symlink("notes.txt", dir / "w.mp3");
    struct Case {
        const char* rows;
        std::vector<std::string> problems;  // per row: part of its problem, "" for none
        const char* manifestName = "manifest.csv";
    };
    const std::vector<Case> cases = {
        {"orig/b.mp3,orig/a,text:x\norig/a.mp3,out/a,text:y\n", {"is row 2 (line 3)'s cover", ""}},
        {"orig/a.mp3,orig/a.mp3,text:x\n", {"is row 1 (line 2)'s cover"}},
        {"orig/a.mp3,out/x,text:x\norig/b.mp3,olink/a,text:y\n", {"", "is row 1 (line 2)'s cover"}},
        {"orig/a.mp3,out/c,text:x\norig/b.mp3,link/c,text:y\n", {"", "row 1 (line 2) already writes"}},
        {"orig/a.mp3,new/d,text:x\norig/b.mp3,new/sub/../d.mp3,text:y\n",
         {"", "row 1 (line 2) already writes"}},
        {"orig/a.mp3,out/e,notes.txt\norig/b.mp3,w,text:y\n", {"", "is row 1 (line 2)'s watermark file"}},
        {"orig/a.mp3,list,text:x\n", {"is the manifest itself"}, "list.mp3"},
        {"orig/a.mp3,out/f,text:x\norig/b.mp3,out/g,text:y,loud\norig/a.mp3,out/g,text:z\n",
         {"", "strength 'loud'", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const fs::path manifest = dir / c.manifestName;
        writeText(manifest, std::string("cover,output,watermark,strength\n") + c.rows);
        auto m = readManifest(manifest);
        ASSERT_TRUE(m) << m.error();
        ASSERT_EQ(m->rows.size(), c.problems.size());
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            const ManifestRow& row = m->rows[i];
            if (c.problems[i].empty()) {
                EXPECT_EQ(row.problem, "") << "row " << row.number;
            } else {
                EXPECT_NE(row.problem.find(c.problems[i]), std::string::npos) << row.problem;
                if (c.problems[i].find("strength") == std::string::npos) {
                    EXPECT_EQ(row.problemKind, ErrorKind::Output);
                }
            }
        }
        fs::remove(manifest);
    }
}

// A manifest read from its file: relative paths from the manifest's own folder (so it moves with its files),
// the record beside an output, and a manifest that cannot be used refused with its name.
TEST(Manifest, ReadTakesPathsFromItsOwnFolderAndNamesItselfWhenRefused) {
    TempDir dir;
    fs::create_directories(dir / "jobs");
    const fs::path manifest = dir / "jobs/m.csv";
    writeText(manifest,
              "cover,output,watermark\n../orig/a.mp3,out/./a,notes/w.txt\n/abs/b.mp3,b.mp3,text:b\n");
    auto m = readManifest(manifest);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->file, manifest);
    ASSERT_EQ(m->rows.size(), 2u);
    EXPECT_EQ(m->rows[0].cover, dir / "orig/a.mp3");
    EXPECT_EQ(m->rows[0].output, dir / "jobs/out/a.mp3");
    EXPECT_EQ(m->rows[0].watermarkFile, dir / "jobs/notes/w.txt");
    EXPECT_EQ(m->rows[1].cover, fs::path("/abs/b.mp3"));
    EXPECT_EQ(m->rows[1].output, dir / "jobs/b.mp3");  // not b.mp3.mp3
    EXPECT_EQ(batchRecordOf(m->rows[0].output), dir / "jobs/out/.a.mp3.batch");

    struct Case {
        const char* name;
        const char* text;  // nullptr: no such file
        const char* says;
    };
    for (const Case& c :
         {Case{"missing.csv", nullptr, "missing.csv"}, Case{"empty.csv", "\n \n", "the manifest is empty"},
          Case{"nocover.csv", "output,watermark\nx,text:y\n", "lacks the column(s) cover"},
          Case{"quote.csv", "cover,\"output\n", "a quoted field is never closed"}}) {
        SCOPED_TRACE(c.name);
        if (c.text != nullptr) writeText(dir / c.name, c.text);
        auto refused = readManifest(dir / c.name);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.kind(), ErrorKind::Input);
        EXPECT_NE(refused.error().find(c.name), std::string::npos) << refused.error();
        EXPECT_NE(refused.error().find(c.says), std::string::npos) << refused.error();
    }
}

}  // namespace
}  // namespace sonavell
