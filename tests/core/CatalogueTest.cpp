// The catalogue of originals: a catalogue of an earlier version keyed anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace sonavell
