// Helpers of the catalogue benchmark:
//   sonavell-catalogue-bench pad DB COUNT SECONDS   adds COUNT originals of generated music-like audio
//                                                   (fingerprints only; no files) to a catalogue
//   sonavell-catalogue-bench lookup DB SUSPECT      times the index lookup against a full scan of every
//                                                   stored fingerprint at every offset
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/Fingerprint.h"
#include "catalogue/Sqlite.h"
#include "support/MusicLike.h"

namespace {

using namespace sonavell;
using Clock = std::chrono::steady_clock;

// Both measurements go through this steady clock, so a change of the system time during a run
// cannot bend the result.
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Stores every original inside one transaction and commits only after the last, so an error in the
// loop returns before the commit.
int pad(const char* db, int count, double seconds) {
    auto cat = Catalogue::open(db);
    if (!cat) return std::fprintf(stderr, "%s\n", cat.error().c_str()), 1;
    auto tx = cat->transaction();
    if (!tx) return std::fprintf(stderr, "%s\n", tx.error().c_str()), 1;
    // At the fingerprinter's own rate, mono: the same fingerprint as from 44.1 kHz, without the resampling.
    constexpr int kRate = 11025;
    for (int i = 0; i < count; ++i) {
        // The last argument changes with i, so each original gets its own audio: a COUNT of 3 uses
        // 100000, 100001 and 100002.
        const PcmBytes pcm = test::musicPcm(kRate, 1, seconds, static_cast<uint32_t>(100000 + i));
        // The PCM is held as bytes, so half its size is the number of 16-bit samples; in mono that
        // is also the number of frames.
        auto items =
            fingerprintPcm(std::span(reinterpret_cast<const int16_t*>(pcm.data()), pcm.size() / 2), kRate, 1);
        if (!items) return std::fprintf(stderr, "%s\n", items.error().c_str()), 1;
        Fingerprint fp;
        fp.items = std::move(*items);
        fp.seconds = seconds;
        fp.rate = kRate;
        fp.channels = 1;
        fp.format = "generated";
        // The path is only a label in the catalogue. It differs for each original of one run, but
        // a second run on the same DB starts again at /generated/0.mp3.
        const std::string path = "/generated/" + std::to_string(i) + ".mp3";
        if (Status s = cat->storeFingerprint(path, 0, 0, 0, fp, std::nullopt); !s)
            return std::fprintf(stderr, "%s\n", s.error().c_str()), 1;
    }
    if (Status s = tx->commit(); !s) return std::fprintf(stderr, "%s\n", s.error().c_str()), 1;
    return 0;
}

// Fingerprints the suspect before any clock starts, so both times cover the search alone. The
// index goes through Catalogue, the scan through its own connection to the same DB.
int lookup(const char* db, const char* suspect) {
    auto fp = fingerprintFile(suspect);
    if (!fp) return std::fprintf(stderr, "%s\n", fp.error().c_str()), 1;
    auto cat = Catalogue::open(db);
    if (!cat) return std::fprintf(stderr, "%s\n", cat.error().c_str()), 1;
    // Starts above any real time, so the first run replaces it. The smallest of five runs is kept,
    // which leaves out runs slowed by cold caches; the scan below is timed once.
    double indexMs = 1e30;
    std::string indexBest;
    for (int run = 0; run < 5; ++run) {
        const auto t = Clock::now();
        auto m = cat->lookup(fp->items, 3);
        indexMs = std::min(indexMs, msSince(t));
        if (m && !m->empty()) indexBest = m->front().entry.path.filename().string();
    }
    // The scan the index spares: every stored fingerprint read and compared at every offset.
    auto raw = SqlDatabase::open(db);
    if (!raw) return 1;
    auto q = raw->prepare("SELECT path, fingerprint FROM originals");
    if (!q) return 1;
    const auto t = Clock::now();
    // The comparison below is strict: an offset with a rate of 1.0 never becomes the best, and of
    // equal rates the first one found stays.
    double bestBer = 1.0;
    std::string scanBest;
    std::size_t originals = 0;
    // A suspect shorter than 32 items lowers the limit to its own length: 20 items ask for an
    // overlap of 20, 500 items for 32.
    const std::size_t minOverlap = std::min<std::size_t>(fp->items.size(), 32);
    while (auto row = q->step()) {
        if (!*row) break;
        ++originals;
        const auto blob = q->blob(1);
        // Four bytes make one item. They are copied because a blob's address need not be aligned
        // for 32-bit reads.
        std::vector<std::uint32_t> items(blob.size() / 4);
        std::memcpy(items.data(), blob.data(), items.size() * 4);
        // The size is cast to long before the minus sign, as negating an unsigned size would wrap.
        // With 3 suspect items and 5 stored ones the offsets run from -3 to 4.
        for (long off = -static_cast<long>(fp->items.size()); off < static_cast<long>(items.size()); ++off) {
            const double ber = bitErrorRate(items, fp->items, off, minOverlap);
            if (ber < bestBer) {
                bestBer = ber;
                scanBest = std::filesystem::path(q->text(0)).filename().string();
            }
        }
    }
    // Covers reading and copying the rows as well as comparing them, but not opening the database
    // or preparing the query.
    const double scanMs = msSince(t);
    std::printf("%zu originals: index lookup %.1f ms (best %s), full scan %.1f ms (best %s)\n", originals,
                indexMs, indexBest.c_str(), scanMs, scanBest.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    // The program's own name counts in argc, so three arguments mean 5. Anything that fits neither
    // command ends with status 2, while a failed command returns 1.
    if (cmd == "pad" && argc == 5) return pad(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
    if (cmd == "lookup" && argc == 4) return lookup(argv[2], argv[3]);
    std::fputs("usage: sonavell-catalogue-bench pad DB COUNT SECONDS | lookup DB SUSPECT\n", stderr);
    return 2;
}
