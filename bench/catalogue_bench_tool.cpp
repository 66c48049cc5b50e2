// Helpers of the catalogue benchmark:
//   sonavell-catalogue-bench pad DB COUNT SECONDS   adds COUNT originals of generated music-like audio
//                                                   (fingerprints only; no files) to a catalogue, in one
//                                                   transaction, each block's index entries in key order,
//                                                   then the lookup's key file
//   sonavell-catalogue-bench lookup DB SUSPECT [noscan]
//                                                   times the index lookup against a full scan of every
//                                                   stored fingerprint at every offset (not with noscan)
//   sonavell-catalogue-bench grid DB SUSPECT        times the lookups of identify's speed and pitch grid
//                                                   (the plain lookup and one per factor, in one read), the
//                                                   first run and the best of five, and the grid's
//                                                   fingerprints of the suspect apart
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/Fingerprint.h"
#include "catalogue/ShiftedLookup.h"
#include "catalogue/Sqlite.h"
#include "catalogue/WorkPool.h"
#include "support/MusicLike.h"
#include "watermark/robust/RobustTask.h"

namespace {

using namespace sonavell;
using Clock = std::chrono::steady_clock;

// Both measurements go through this steady clock, so a change of the system time during a run
// cannot bend the result.
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int pad(const char* db, int count, double seconds) {
    auto cat = Catalogue::open(db);
    if (!cat) return std::fprintf(stderr, "%s\n", cat.error().c_str()), 1;
    // Numbered and seeded on from those already there, so a catalogue padded in steps holds no audio twice.
    auto stored = cat->list();
    if (!stored) return std::fprintf(stderr, "%s\n", stored.error().c_str()), 1;
    const int first = static_cast<int>(stored->size());
    // Filled in bulk: SQLite's cache holds the index pages being written, each block's entries go in
    // in key order.
    if (Status s = cat->setCacheMegabytes(1024); !s)
        return std::fprintf(stderr, "%s\n", s.error().c_str()), 1;
    auto tx = cat->transaction();
    if (!tx) return std::fprintf(stderr, "%s\n", tx.error().c_str()), 1;
    // At the fingerprinter's own rate, mono: the same fingerprint as from 44.1 kHz, without the resampling.
    constexpr int kRate = 11025;
    // Made on four cores a block at a time, stored in order on this thread.
    constexpr int kBlock = 5000;
    std::vector<Catalogue::NewEntry> made;
    for (int i = 0; i < count; i += kBlock) {
        const int n = std::min(kBlock, count - i);
        made.assign(static_cast<std::size_t>(n), {});
        runPool(static_cast<std::size_t>(n), std::min(4, defaultJobs()), [&](std::size_t j) {
            const int k = i + static_cast<int>(j);
            const PcmBytes pcm = test::musicPcm(kRate, 1, seconds, static_cast<uint32_t>(100000 + first + k));
            auto items = fingerprintPcm(
                std::span(reinterpret_cast<const int16_t*>(pcm.data()), pcm.size() / 2), kRate, 1);
            Catalogue::NewEntry& e = made[j];
            e.path = "/generated/" + std::to_string(first + k) + ".mp3";
            if (items) e.fp.items = std::move(*items);
            e.fp.seconds = seconds;
            e.fp.rate = kRate;
            e.fp.channels = 1;
            e.fp.format = "generated";
        });
        for (int j = 0; j < n; ++j)
            if (made[static_cast<std::size_t>(j)].fp.items.empty())
                return std::fprintf(stderr, "no fingerprint for padding %d\n", i + j), 1;
        if (Status s = cat->storeFingerprints(made); !s)
            return std::fprintf(stderr, "%s\n", s.error().c_str()), 1;
    }
    if (Status s = tx->commit(); !s) return std::fprintf(stderr, "%s\n", s.error().c_str()), 1;
    // The lookup's key file, as `catalogue add` makes it.
    if (Status s = cat->refreshKeys(); !s) return std::fprintf(stderr, "%s\n", s.error().c_str()), 1;
    return 0;
}

int lookup(const char* db, const char* suspect, bool scan) {
    auto fp = fingerprintFile(suspect);
    if (!fp) return std::fprintf(stderr, "%s\n", fp.error().c_str()), 1;
    auto cat = Catalogue::open(db);
    if (!cat) return std::fprintf(stderr, "%s\n", cat.error().c_str()), 1;
    double indexMs = 1e30;
    std::string indexBest;
    for (int run = 0; run < 5; ++run) {
        const auto t = Clock::now();
        auto m = cat->lookup(fp->items, 3);
        indexMs = std::min(indexMs, msSince(t));
        if (m && !m->empty()) indexBest = m->front().entry.path.filename().string();
    }
    if (!scan) {
        std::printf("index lookup %.1f ms (best %s)\n", indexMs, indexBest.c_str());
        return 0;
    }
    // The scan the index spares: every stored fingerprint read and compared at every offset.
    auto raw = SqlDatabase::open(db);
    if (!raw) return 1;
    auto q = raw->prepare("SELECT path, fingerprint FROM originals");
    if (!q) return 1;
    const auto t = Clock::now();
    double bestBer = 1.0;
    std::string scanBest;
    std::size_t originals = 0;
    const std::size_t minOverlap = std::min<std::size_t>(fp->items.size(), 32);
    while (auto row = q->step()) {
        if (!*row) break;
        ++originals;
        const auto blob = q->blob(1);
        std::vector<std::uint32_t> items(blob.size() / 4);
        std::memcpy(items.data(), blob.data(), items.size() * 4);
        for (long off = -static_cast<long>(fp->items.size()); off < static_cast<long>(items.size()); ++off) {
            const double ber = bitErrorRate(items, fp->items, off, minOverlap);
            if (ber < bestBer) {
                bestBer = ber;
                scanBest = std::filesystem::path(q->text(0)).filename().string();
            }
        }
    }
    const double scanMs = msSince(t);
    std::printf("%zu originals: index lookup %.1f ms (best %s), full scan %.1f ms (best %s)\n", originals,
                indexMs, indexBest.c_str(), scanMs, scanBest.c_str());
    return 0;
}

int grid(const char* db, const char* suspect) {
    auto audio = readAudioFile(suspect);
    if (!audio) return std::fprintf(stderr, "%s\n", audio.error().c_str()), 1;
    auto cat = Catalogue::open(db);
    if (!cat) return std::fprintf(stderr, "%s\n", cat.error().c_str()), 1;
    const std::span<const std::int16_t> whole(reinterpret_cast<const std::int16_t*>(audio->pcm.data()),
                                              audio->pcm.size() / 2);
    // The plain lookup takes the whole suspect, the grid its middle, as identify does.
    std::vector<double> factors{1.0};
    for (const double f : shiftFactors()) factors.push_back(f);
    std::vector<std::vector<std::uint32_t>> prints;
    const auto t0 = Clock::now();
    for (const double f : factors) {
        const auto pcm = f == 1.0 ? whole : shiftExcerpt(whole, audio->rate, audio->channels);
        auto items = fingerprintPcm(pcm, static_cast<int>(std::lround(audio->rate / f)), audio->channels);
        if (!items) return std::fprintf(stderr, "%s\n", items.error().c_str()), 1;
        prints.push_back(std::move(*items));
    }
    const double fingerprintMs = msSince(t0);
    // The first run reads the index as identify does, from the file; the best of five from SQLite's cache.
    double first = 0.0, best = 1e30;
    const std::vector<std::span<const std::uint32_t>> queries(prints.begin(), prints.end());
    for (int run = 0; run < 5; ++run) {
        const auto t = Clock::now();
        if (auto m = cat->lookupAll(queries, 3); !m) return 1;
        const double ms = msSince(t);
        if (run == 0) first = ms;
        best = std::min(best, ms);
    }
    std::printf("grid of %zu lookups %.1f ms, first %.1f ms (the suspect's %zu fingerprints %.0f ms)\n",
                factors.size(), best, first, factors.size(), fingerprintMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "pad" && argc == 5) return pad(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
    if (cmd == "lookup" && (argc == 4 || argc == 5))
        return lookup(argv[2], argv[3], argc == 4 || std::strcmp(argv[4], "noscan") != 0);
    if (cmd == "grid" && argc == 4) return grid(argv[2], argv[3]);
    std::fputs(
        "usage: sonavell-catalogue-bench pad DB COUNT SECONDS | lookup DB SUSPECT [noscan] | grid DB "
        "SUSPECT\n",
        stderr);
    return 2;
}
