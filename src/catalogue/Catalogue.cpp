#include "catalogue/Catalogue.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_map>

#include "Util/ManipulasiMP3.h"
#include "catalogue/WorkPool.h"

namespace sonavell {

namespace {

namespace fs = std::filesystem;

// Index entries under one key beyond this many come from audio too common to tell originals apart
// (silence, a held chord); such keys are not counted.
constexpr std::size_t kCommonKey = 256;

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS originals(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  crc INTEGER NOT NULL,
  seconds REAL NOT NULL,
  format TEXT NOT NULL,
  fingerprint BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS fingerprint_index(
  key INTEGER NOT NULL,
  original INTEGER NOT NULL,
  pos INTEGER NOT NULL,
  PRIMARY KEY(key, original, pos)) WITHOUT ROWID;
)";

std::int64_t mtimeOf(const fs::path& p, std::error_code& ec) {
    return static_cast<std::int64_t>(fs::last_write_time(p, ec).time_since_epoch().count());
}

Result<std::uint32_t> crcOfFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(ErrorKind::Input, file.string() + ": cannot be read");
    std::vector<char> buf(1 << 16);
    uLong crc = crc32_z(0L, nullptr, 0);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return fail(ErrorKind::Input, file.string() + ": cannot be read");
    return static_cast<std::uint32_t>(crc);
}

std::vector<std::uint32_t> itemsOf(std::span<const std::uint8_t> blob) {
    std::vector<std::uint32_t> items(blob.size() / 4);
    std::memcpy(items.data(), blob.data(), items.size() * 4);
    return items;
}

// Every file to consider, sorted, each once.
std::vector<fs::path> filesOf(std::span<const fs::path> inputs, std::vector<AddResult>& failed) {
    std::vector<fs::path> files;
    for (const fs::path& in : inputs) {
        std::error_code ec;
        if (fs::is_directory(in, ec)) {
            std::vector<fs::path> found;
            for (fs::recursive_directory_iterator it(in, fs::directory_options::skip_permission_denied, ec),
                 end;
                 !ec && it != end; it.increment(ec)) {
                // By content, not by name: whatever audio the gateway reads (FFmpeg's probe, no decoding).
                if (it->is_regular_file(ec) && ManipulasiMP3::looksLikeAudio(it->path()))
                    found.push_back(it->path());
            }
            if (ec)
                failed.push_back(
                    {in, AddState::Failed, fail(ErrorKind::Input, in.string() + ": " + ec.message())});
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(in, ec)) {
            files.push_back(in);
        } else {
            failed.push_back(
                {in, AddState::Failed, fail(ErrorKind::Input, in.string() + ": no such file or folder")});
        }
    }
    for (fs::path& f : files) f = fs::weakly_canonical(fs::absolute(f));
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

}  // namespace

Result<Catalogue> Catalogue::open(const fs::path& file) {
    auto db = SqlDatabase::open(file);
    if (!db) return db.failure();
    if (Status s = db->exec(kSchema); !s)
        return fail(ErrorKind::Input, s.error() + " (not a catalogue file?)");
    return Catalogue(std::move(*db));
}

Status Catalogue::dropIndex(std::int64_t id) {
    auto get = db_.prepare("SELECT fingerprint FROM originals WHERE id = ?");
    auto del = db_.prepare("DELETE FROM fingerprint_index WHERE key = ? AND original = ?");
    if (!get) return get.failure();
    if (!del) return del.failure();
    get->bind(1, id);
    auto row = get->step();
    if (!row) return row.failure();
    if (!*row) return {};
    // Deleted key by key through the primary key, so the index needs no second index by original.
    for (const std::uint32_t item : itemsOf(get->blob(0))) {
        del->bind(1, static_cast<std::int64_t>(fingerprintKey(item))).bind(2, id);
        if (Status s = del->run(); !s) return s;
        del->reset();
    }
    return {};
}

Status Catalogue::storeFingerprint(const fs::path& path, std::int64_t size, std::int64_t mtime,
                                   std::uint32_t crc, const Fingerprint& fp,
                                   std::optional<std::int64_t> replacing) {
    if (replacing) {
        if (Status s = dropIndex(*replacing); !s) return s;
        auto del = db_.prepare("DELETE FROM originals WHERE id = ?");
        if (!del) return del.failure();
        del->bind(1, *replacing);
        if (Status s = del->run(); !s) return s;
    }
    auto ins = db_.prepare(
        "INSERT INTO originals(path, size, mtime, crc, seconds, format, fingerprint) VALUES(?,?,?,?,?,?,?)");
    if (!ins) return ins.failure();
    const std::string format =
        fp.format + ", " + std::to_string(fp.rate) + " Hz, " +
        (fp.channels == 1 ? std::string("mono") : std::to_string(fp.channels) + " channels");
    ins->bind(1, path.string()).bind(2, size).bind(3, mtime).bind(4, static_cast<std::int64_t>(crc));
    ins->bind(5, fp.seconds).bind(6, format);
    ins->bindBlob(7, std::span(reinterpret_cast<const std::uint8_t*>(fp.items.data()), fp.items.size() * 4));
    if (Status s = ins->run(); !s) return s;
    auto idRow = db_.prepare("SELECT last_insert_rowid()");
    if (!idRow) return idRow.failure();
    (void)idRow->step();
    const std::int64_t id = idRow->int64(0);
    auto idx = db_.prepare("INSERT OR IGNORE INTO fingerprint_index(key, original, pos) VALUES(?,?,?)");
    if (!idx) return idx.failure();
    for (std::size_t i = 0; i < fp.items.size(); ++i) {
        idx->bind(1, static_cast<std::int64_t>(fingerprintKey(fp.items[i])))
            .bind(2, id)
            .bind(3, static_cast<std::int64_t>(i));
        if (Status s = idx->run(); !s) return s;
        idx->reset();
    }
    return {};
}

std::vector<AddResult> Catalogue::add(std::span<const fs::path> inputs, int jobs,
                                      const std::function<void(const AddResult&)>& done) {
    std::vector<AddResult> results;
    const std::vector<fs::path> files = filesOf(inputs, results);
    for (const AddResult& r : results)
        if (done) done(r);
    std::error_code ec;
    const fs::path self = fs::weakly_canonical(fs::absolute(file()), ec);

    struct Work {
        fs::path path;
        std::int64_t size = 0, mtime = 0;
        std::optional<std::int64_t> id;  // stored already
        std::uint32_t storedCrc = 0;
        // filled on the pool
        std::optional<Error> error;
        std::uint32_t crc = 0;
        bool sameContent = false;
        Fingerprint fp;
    };
    std::vector<Work> work;
    auto find = db_.prepare("SELECT id, size, mtime, crc FROM originals WHERE path = ?");
    for (const fs::path& f : files) {
        if (f == self) continue;
        Work w;
        w.path = f;
        w.size = static_cast<std::int64_t>(fs::file_size(f, ec));
        if (!ec) w.mtime = mtimeOf(f, ec);
        if (ec) w.error = fail(ErrorKind::Input, f.string() + ": " + ec.message());
        if (find) {
            find->bind(1, f.string());
            if (auto row = find->step(); row && *row) {
                if (!w.error && find->int64(1) == w.size && find->int64(2) == w.mtime) {
                    find->reset();
                    AddResult r;
                    r.path = f;
                    r.state = AddState::Unchanged;
                    if (done) done(r);
                    results.push_back(std::move(r));
                    continue;
                }
                w.id = find->int64(0);
                w.storedCrc = static_cast<std::uint32_t>(find->int64(3));
            }
            find->reset();
        }
        work.push_back(std::move(w));
    }

    runPool(work.size(), jobs, [&work](std::size_t i) {
        Work& w = work[i];
        if (w.error) return;
        auto crc = crcOfFile(w.path);
        if (!crc) {
            w.error = crc.failure();
            return;
        }
        w.crc = *crc;
        // Touched but not changed: keep the fingerprint.
        w.sameContent = w.id && w.crc == w.storedCrc;
        if (w.sameContent) return;
        auto fp = fingerprintFile(w.path);
        if (fp)
            w.fp = std::move(*fp);
        else
            w.error = fp.failure();
    });

    auto tx = SqlTransaction::begin(db_);
    for (Work& w : work) {
        AddResult r;
        r.path = w.path;
        if (!w.error && !tx) w.error = tx.failure();
        if (!w.error) {
            Status s;
            if (w.sameContent) {
                auto upd = db_.prepare("UPDATE originals SET size = ?, mtime = ? WHERE id = ?");
                if (!upd)
                    s = upd.failure();
                else
                    s = upd->bind(1, w.size).bind(2, w.mtime).bind(3, *w.id).run();
            } else {
                s = storeFingerprint(w.path, w.size, w.mtime, w.crc, w.fp, w.id);
            }
            if (!s) w.error = s.failure();
        }
        if (w.error) {
            r.error = w.error;
        } else {
            r.state = w.sameContent ? AddState::Unchanged : w.id ? AddState::Updated : AddState::Added;
        }
        if (done) done(r);
        results.push_back(std::move(r));
    }
    if (tx) {
        if (Status s = tx->commit(); !s) {
            for (AddResult& r : results) {
                if (r.state == AddState::Added || r.state == AddState::Updated) {
                    r.state = AddState::Failed;
                    r.error = s.failure();
                }
            }
        }
    }
    return results;
}

Result<std::vector<CatalogueEntry>> Catalogue::list() {
    auto q = db_.prepare(
        "SELECT id, path, size, seconds, format, length(fingerprint) FROM originals ORDER BY path");
    if (!q) return q.failure();
    std::vector<CatalogueEntry> out;
    for (;;) {
        auto row = q->step();
        if (!row) return row.failure();
        if (!*row) break;
        out.push_back({q->int64(0), q->text(1), q->int64(2), q->real(3), q->text(4),
                       static_cast<std::size_t>(q->int64(5) / 4)});
    }
    return out;
}

Result<std::vector<fs::path>> Catalogue::remove(const fs::path& pathOrFolder) {
    std::error_code ec;
    const std::string target = fs::weakly_canonical(fs::absolute(pathOrFolder), ec).string();
    auto all = list();
    if (!all) return all.failure();
    auto tx = SqlTransaction::begin(db_);
    if (!tx) return tx.failure();
    auto del = db_.prepare("DELETE FROM originals WHERE id = ?");
    if (!del) return del.failure();
    std::vector<fs::path> removed;
    for (const CatalogueEntry& e : *all) {
        const std::string p = e.path.string();
        const bool under =
            p == target || (p.starts_with(target) && (target.ends_with('/') || p[target.size()] == '/'));
        if (!under) continue;
        if (Status s = dropIndex(e.id); !s) return s.failure();
        if (Status s = del->bind(1, e.id).run(); !s) return s.failure();
        del->reset();
        removed.push_back(e.path);
    }
    if (Status s = tx->commit(); !s) return s.failure();
    return removed;
}

Result<std::vector<CatalogueMatch>> Catalogue::lookup(std::span<const std::uint32_t> items,
                                                      std::size_t best) {
    auto q = db_.prepare("SELECT original, pos FROM fingerprint_index WHERE key = ? LIMIT " +
                         std::to_string(kCommonKey + 1));
    if (!q) return q.failure();
    // Votes per (original, offset): a copy's items hit its original at one offset, chance hits scatter.
    std::unordered_map<std::uint64_t, std::uint32_t> votes;
    std::vector<std::pair<std::int64_t, std::int64_t>> hits;
    for (std::size_t i = 0; i < items.size(); ++i) {
        q->bind(1, static_cast<std::int64_t>(fingerprintKey(items[i])));
        hits.clear();
        for (;;) {
            auto row = q->step();
            if (!row) return row.failure();
            if (!*row) break;
            hits.emplace_back(q->int64(0), q->int64(1));
        }
        q->reset();
        if (hits.size() > kCommonKey) continue;
        for (const auto& [original, pos] : hits) {
            const auto offset = static_cast<std::uint32_t>(pos - static_cast<std::int64_t>(i) + (1 << 30));
            ++votes[(static_cast<std::uint64_t>(original) << 32) | offset];
        }
    }
    // Each original's best offset, neighbours counted too (a copy's timing may slip by an item).
    std::map<std::int64_t, std::pair<std::size_t, long>> perOriginal;
    for (const auto& [k, n] : votes) {
        const auto original = static_cast<std::int64_t>(k >> 32);
        const std::uint32_t off = static_cast<std::uint32_t>(k);
        std::size_t sum = n;
        for (const std::uint32_t d : {off - 1, off + 1}) {
            const auto it = votes.find((static_cast<std::uint64_t>(original) << 32) | d);
            if (it != votes.end()) sum += it->second;
        }
        auto& slot = perOriginal[original];
        if (sum > slot.first) slot = {sum, static_cast<long>(off) - (1L << 30)};
    }
    std::vector<std::pair<std::int64_t, std::pair<std::size_t, long>>> ranked(perOriginal.begin(),
                                                                              perOriginal.end());
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
    // The few with most votes are compared item by item, a block at a time so that a copy sped up a little
    // (whose offset drifts) still lines up.
    const std::size_t shortlist = std::min(ranked.size(), std::max<std::size_t>(best, 8));
    auto get = db_.prepare("SELECT path, size, seconds, format, fingerprint FROM originals WHERE id = ?");
    if (!get) return get.failure();
    std::vector<CatalogueMatch> out;
    constexpr std::size_t kBlock = 64;
    for (std::size_t r = 0; r < shortlist; ++r) {
        const auto& [id, vote] = ranked[r];
        get->bind(1, id);
        auto row = get->step();
        if (!row) return row.failure();
        if (!*row) {
            get->reset();
            continue;
        }
        const std::vector<std::uint32_t> stored = itemsOf(get->blob(4));
        CatalogueMatch m;
        m.entry = {id, get->text(0), get->int64(1), get->real(2), get->text(3), stored.size()};
        m.votes = vote.first;
        m.offset = vote.second;
        get->reset();
        double sum = 0.0;
        std::size_t blocks = 0;
        for (std::size_t start = 0; start + kBlock / 2 <= items.size(); start += kBlock) {
            const auto block = items.subspan(start, std::min(kBlock, items.size() - start));
            const long reach =
                8 + static_cast<long>(0.04 * std::abs(static_cast<double>(start) - items.size() / 2.0));
            double lowest = 1.0;
            for (long d = -reach; d <= reach; ++d)
                lowest = std::min(lowest, bitErrorRate(stored, block, m.offset + static_cast<long>(start) + d,
                                                       block.size() / 2));
            if (lowest < 1.0) {
                sum += lowest;
                ++blocks;
            }
        }
        if (blocks > 0) m.bitErrors = sum / static_cast<double>(blocks);
        out.push_back(std::move(m));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.bitErrors < b.bitErrors; });
    if (out.size() > best) out.resize(best);
    return out;
}

}  // namespace sonavell
