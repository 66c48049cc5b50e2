// The catalogue of originals on a temporary file: add (folders at any depth and files as given, a file read
// again only when it changed), list, lookup of an excerpt, a moved or changed original, remove by file or by
// folder, and a catalogue of an earlier version keyed anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <span>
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

// The paths add and list give: absolute, links resolved.
fs::path stored(const fs::path& file) { return fs::weakly_canonical(fs::absolute(file)); }

std::vector<std::uint32_t> itemsOf(const fs::path& file) {
    auto fp = fingerprintFile(file);
    EXPECT_TRUE(fp) << fp.error();
    return fp ? fp->items : std::vector<std::uint32_t>{};
}

// The stored original an excerpt of `items` from item 16 is found as, with its offset and bit errors.
struct Found {
    fs::path path;
    long offset = -1;
    double bitErrors = 1.0;
};
Found lookupExcerpt(Catalogue& cat, const std::vector<std::uint32_t>& items) {
    if (items.size() < 48) {
        ADD_FAILURE() << "a fingerprint of " << items.size() << " items";
        return {};
    }
    auto found = cat.lookup(std::span(items).subspan(16, 32), 3);
    EXPECT_TRUE(found) << found.error();
    if (!found || found->empty()) return {};
    return {found->front().entry.path, found->front().offset, found->front().bitErrors};
}

std::vector<AddState> statesOf(const std::vector<AddResult>& results) {
    std::vector<AddState> out;
    for (const AddResult& r : results) out.push_back(r.state);
    return out;
}

TEST(Catalogue, AddListLookupAndRemove) {
    test::TempDir dir;
    fs::create_directories(dir / "orig/sub");
    fs::create_directories(dir / "orig-extra");
    test::writeMp3(dir / "orig/a.mp3", test::musicPcm(22050, 1, 10.0, 1), 22050, 1);
    test::writeMp3(dir / "orig/sub/b.mp3", test::musicPcm(22050, 1, 10.0, 2), 22050, 1);
    std::ofstream(dir / "orig/notes.txt") << "not audio";
    test::writeWav(dir / "c.wav", test::musicPcm(11025, 1, 10.0, 3), 11025, 1);
    test::writeMp3(dir / "orig-extra/d.mp3", test::musicPcm(22050, 1, 10.0, 4), 22050, 1);
    const fs::path a = stored(dir / "orig/a.mp3"), b = stored(dir / "orig/sub/b.mp3"),
                   c = stored(dir / "c.wav"), d = stored(dir / "orig-extra/d.mp3");

    // list and identify take only a catalogue that exists; add makes one.
    const fs::path db = dir / "cat.db";
    auto none = Catalogue::open(db, CatalogueOpen::Existing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.kind(), ErrorKind::Input);
    EXPECT_NE(none.error().find("no catalogue here"), std::string::npos) << none.error();
    EXPECT_FALSE(fs::exists(db));
    auto cat = Catalogue::open(db);
    ASSERT_TRUE(cat) << cat.error();

    const std::vector<fs::path> inputs{dir / "orig", dir / "c.wav", dir / "orig-extra", dir / "missing.mp3"};
    std::vector<fs::path> reported;
    const auto first = cat->add(inputs, 2, [&](const AddResult& r) { reported.push_back(r.path); });
    ASSERT_EQ(first.size(), 5u);
    std::vector<fs::path> paths;
    for (const AddResult& r : first) paths.push_back(r.path);
    EXPECT_EQ(reported, paths) << "each result reported once, in order";
    EXPECT_EQ(first[0].state, AddState::Failed);
    ASSERT_TRUE(first[0].error);
    EXPECT_NE(first[0].error->message.find("missing.mp3: no such file or folder"), std::string::npos)
        << first[0].error->message;
    // The text file in the folder is not audio; the rest in path order.
    EXPECT_EQ(std::vector<fs::path>(paths.begin() + 1, paths.end()), (std::vector<fs::path>{c, a, b, d}));
    for (std::size_t i = 1; i < first.size(); ++i) {
        EXPECT_EQ(first[i].state, AddState::Added) << first[i].path;
        EXPECT_FALSE(first[i].error) << first[i].error->message;
    }

    auto listed = cat->list();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 4u);
    for (const CatalogueEntry& e : *listed) {
        SCOPED_TRACE(e.path);
        EXPECT_EQ(e.size, static_cast<std::int64_t>(fs::file_size(e.path)));
        EXPECT_NEAR(e.seconds, 10.0, 0.2);
        EXPECT_EQ(e.format, e.path == c ? "WAVE, 11025 Hz, mono" : "MPEG audio, 22050 Hz, mono");
        EXPECT_EQ(e.items, itemsOf(e.path).size());
    }
    // An excerpt is found as its own original, at its own offset.
    for (const fs::path& f : {a, b, c, d}) {
        const Found found = lookupExcerpt(*cat, itemsOf(f));
        EXPECT_EQ(found.path, f);
        EXPECT_EQ(found.offset, 16) << f;
        EXPECT_EQ(found.bitErrors, 0.0) << f;
    }

    // Added again: nothing read again. Touched but not changed: its fingerprint kept.
    EXPECT_EQ(statesOf(cat->add(inputs, 2)),
              (std::vector<AddState>{AddState::Failed, AddState::Unchanged, AddState::Unchanged,
                                     AddState::Unchanged, AddState::Unchanged}));
    fs::last_write_time(a, fs::last_write_time(a) + std::chrono::hours(1));
    const std::vector<fs::path> onlyA{a};
    EXPECT_EQ(statesOf(cat->add(onlyA, 1)), std::vector<AddState>{AddState::Unchanged});

    // A changed original is fingerprinted anew: found by its new audio, no longer by its old.
    const auto oldC = itemsOf(c);
    test::writeWav(c, test::musicPcm(11025, 1, 12.0, 5), 11025, 1);
    const std::vector<fs::path> onlyC{c};
    EXPECT_EQ(statesOf(cat->add(onlyC, 1)), std::vector<AddState>{AddState::Updated});
    const Found fresh = lookupExcerpt(*cat, itemsOf(c));
    EXPECT_EQ(fresh.path, c);
    EXPECT_EQ(fresh.bitErrors, 0.0);
    auto stale = cat->lookup(std::span(oldC).subspan(16, 32), 3);
    ASSERT_TRUE(stale) << stale.error();
    for (const CatalogueMatch& m : *stale) {
        if (m.entry.path == c) {
            EXPECT_GT(m.bitErrors, kSameRecordingBitErrors);
        }
    }
    listed = cat->list();
    ASSERT_TRUE(listed);
    for (const CatalogueEntry& e : *listed) {
        if (e.path == c) {
            EXPECT_NEAR(e.seconds, 12.0, 0.01);
        }
    }

    // A moved original is a new entry; the old one stays until it is removed, though its file is gone.
    fs::rename(b, dir / "orig/sub/b-moved.mp3");
    const fs::path moved = stored(dir / "orig/sub/b-moved.mp3");
    const std::vector<fs::path> origFolder{dir / "orig"};
    EXPECT_EQ(statesOf(cat->add(origFolder, 2)),
              (std::vector<AddState>{AddState::Unchanged, AddState::Added}));
    listed = cat->list();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 5u);
    auto removed = cat->remove(b);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, std::vector<fs::path>{b});
    EXPECT_EQ(lookupExcerpt(*cat, itemsOf(moved)).path, moved);

    // A folder takes what is under it, not a sibling whose name begins alike; a path not stored, nothing.
    removed = cat->remove(dir / "orig");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(std::set<fs::path>(removed->begin(), removed->end()), (std::set<fs::path>{a, moved}));
    removed = cat->remove(dir / "nothing.mp3");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(removed->empty());
    listed = cat->list();
    ASSERT_TRUE(listed);
    std::vector<fs::path> left;
    for (const CatalogueEntry& e : *listed) left.push_back(e.path);
    EXPECT_EQ(left, (std::vector<fs::path>{c, d}));
}

// A catalogue of version 1 keyed its index by an item's upper 20 bits; opened now, it is keyed anew (by 24)
// once, and its originals are found as before, by one lookup or by several in one read.
TEST(Catalogue, AnIndexKeyedAsBeforeIsKeyedAnewOnOpen) {
    test::TempDir dir;
    const fs::path db = dir / "old.db";
    std::vector<Catalogue::NewEntry> entries;
    for (const std::uint32_t seed : {31u, 32u, 33u}) {
        const PcmBytes pcm = test::musicPcm(11025, 1, 20.0, seed);
        auto items = fingerprintPcm(
            std::span(reinterpret_cast<const std::int16_t*>(pcm.data()), pcm.size() / 2), 11025, 1);
        ASSERT_TRUE(items) << items.error();
        Catalogue::NewEntry e;
        e.path = "/originals/" + std::to_string(seed) + ".mp3";
        e.fp.items = std::move(*items);
        e.fp.seconds = 20.0;
        e.fp.rate = 11025;
        e.fp.channels = 1;
        e.fp.format = "generated";
        entries.push_back(std::move(e));
    }
    {
        auto cat = Catalogue::open(db);
        ASSERT_TRUE(cat) << cat.error();
        auto tx = cat->transaction();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(cat->storeFingerprints(entries));
        // Stored again under the same path: replaced, not added.
        ASSERT_TRUE(cat->storeFingerprints(std::span(entries).first(1)));
        auto listed = cat->list();
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 3u);
        ASSERT_TRUE(tx->commit());
    }
    {
        // The index as version 1 wrote it.
        auto raw = SqlDatabase::open(db, SqlOpen::Existing);
        ASSERT_TRUE(raw);
        ASSERT_TRUE(raw->exec("BEGIN; DELETE FROM fingerprint_index; PRAGMA user_version = 1"));
        auto all = raw->prepare("SELECT id, fingerprint FROM originals");
        auto ins = raw->prepare("INSERT OR IGNORE INTO fingerprint_index(key, original, pos) VALUES(?,?,?)");
        ASSERT_TRUE(all && ins);
        while (auto row = all->step()) {
            if (!*row) break;
            const auto blob = all->blob(1);
            for (std::size_t i = 0; i < blob.size() / 4; ++i) {
                std::uint32_t item = 0;
                std::memcpy(&item, blob.data() + 4 * i, 4);
                ASSERT_TRUE(ins->bind(1, static_cast<std::int64_t>(item >> 12))
                                .bind(2, all->int64(0))
                                .bind(3, static_cast<std::int64_t>(i))
                                .run());
                ins->reset();
            }
        }
        ASSERT_TRUE(raw->exec("COMMIT"));
    }
    auto cat = Catalogue::open(db, CatalogueOpen::Existing);
    ASSERT_TRUE(cat) << cat.error();
    {
        auto raw = SqlDatabase::open(db, SqlOpen::Existing);
        ASSERT_TRUE(raw);
        EXPECT_EQ(*raw->number("PRAGMA user_version"), 2);
        EXPECT_EQ(*raw->number("SELECT max(key) >= (1 << 20) FROM fingerprint_index"), 1);
        EXPECT_EQ(*raw->number("SELECT max(key) < (1 << 24) FROM fingerprint_index"), 1);
    }
    // 8 s of each from 5 s in: its own original, at its own offset, alone or all three in one read.
    std::vector<std::span<const std::uint32_t>> excerpts;
    for (const auto& e : entries) excerpts.push_back(std::span(e.fp.items).subspan(40, 64));
    auto all = cat->lookupAll(excerpts, 3);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 3u);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        SCOPED_TRACE(entries[k].path);
        auto one = cat->lookup(excerpts[k], 3);
        ASSERT_TRUE(one) << one.error();
        for (const auto* found : {&*one, &(*all)[k]}) {
            ASSERT_FALSE(found->empty());
            EXPECT_EQ(found->front().entry.path, entries[k].path);
            EXPECT_EQ(found->front().offset, 40);
            EXPECT_EQ(found->front().bitErrors, 0.0);
        }
    }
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
