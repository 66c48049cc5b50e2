#include "catalogue/Catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "audio/ManipulasiMP3.h"
#include "base/FileHandle.h"
#include "catalogue/WorkPool.h"

namespace sonavell {

namespace {

namespace fs = std::filesystem;

// Index entries under one key beyond this many come from audio too common to tell originals apart
// (silence, a held chord); such keys are not counted.
constexpr std::size_t kCommonKey = 256;

// A lookup of at least this many distinct keys reads the key file on a few threads (the grid's: about 7500).
constexpr std::size_t kShareKeys = 1024;

// The index table is stored in primary key order, so all entries for one key lie together and a
// lookup by key needs no other index. Its original column holds originals.id without a foreign
// key, so the code itself must keep the two tables in step.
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

// Marks the file as ours in the SQLite header, so that another program's database is never taken for one.
constexpr std::int64_t kApplicationId = 0x536f6e76;  // "Sonv"
// Version 2 keys the index by an item's upper kKeyBits bits; version 1 (and before the mark) by 20.
constexpr std::int64_t kSchemaVersion = 2;
constexpr int kFirstKeyBits = 20;

const std::vector<std::pair<std::string, std::vector<std::string>>>& ourTables() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
        {"fingerprint_index", {"key", "original", "pos"}},
        {"originals", {"id", "path", "size", "mtime", "crc", "seconds", "format", "fingerprint"}}};
    return tables;
}

Error notCatalogue(const fs::path& file, const std::string& why) {
    return fail(ErrorKind::Input, file.string() + ": not a Sonavell catalogue (" + why + "); left as it is");
}

// An existing file is a regular file that starts as SQLite files do, checked before SQLite opens it.
Status checkHeader(const fs::path& file) {
    auto opened = openForReading(file);
    if (!opened) return fail(ErrorKind::Input, opened.error());
    if (opened->info.st_size == 0) return notCatalogue(file, "an empty file");
    static constexpr char kMagic[16] = "SQLite format 3";
    char head[sizeof kMagic] = {};
    if (preadAll(opened->fd.get(), head, sizeof head, 0) != sizeof head ||
        std::memcmp(head, kMagic, sizeof kMagic) != 0)
        return notCatalogue(file, "not an SQLite file");
    return {};
}

// True when the database holds our tables with our columns and, when `only`, no other table.
Result<bool> hasOurTables(SqlDatabase& db, bool only) {
    auto names = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    auto columns = db.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
    if (!names) return names.failure();
    if (!columns) return columns.failure();
    std::vector<std::string> found;
    for (;;) {
        auto row = names->step();
        if (!row) return row.failure();
        if (!*row) break;
        found.push_back(names->text(0));
    }
    for (const auto& [table, wanted] : ourTables()) {
        if (std::find(found.begin(), found.end(), table) == found.end()) return false;
        columns->bind(1, table);
        std::vector<std::string> have;
        for (;;) {
            auto row = columns->step();
            if (!row) return row.failure();
            if (!*row) break;
            have.push_back(columns->text(0));
        }
        columns->reset();
        if (have != wanted) return false;
    }
    return !only || found.size() == ourTables().size();
}

// Ours by its mark, or made before files were marked (our tables alone: marked now); nothing is written to
// any other database.
Status checkCatalogue(SqlDatabase& db, const fs::path& file) {
    auto id = db.number("PRAGMA application_id");
    if (!id) return fail(ErrorKind::Input, id.error() + " (not a Sonavell catalogue?)");
    if (*id != 0 && *id != kApplicationId) return notCatalogue(file, "another program's database");
    auto version = db.number("PRAGMA user_version");
    if (!version) return version.failure();
    if (*id == kApplicationId && *version > kSchemaVersion)
        return fail(ErrorKind::Input, file.string() + ": a catalogue of a newer Sonavell (version " +
                                          std::to_string(*version) + "); left as it is");
    auto ours = hasOurTables(db, *id == 0);
    if (!ours) return ours.failure();
    if (!*ours)
        return *id == 0
                   ? notCatalogue(file, "another program's database")
                   : fail(ErrorKind::Input, file.string() + ": a damaged catalogue (its tables are missing)");
    if (*id == kApplicationId) return {};
    // Marked where it can be; one that cannot be written now (read-only, busy) is still read.
    if (auto tx = SqlTransaction::begin(db)) {
        // Version 1: its index is keyed as then, until it is keyed anew.
        if (db.exec("PRAGMA application_id = " + std::to_string(kApplicationId) +
                    "; PRAGMA user_version = 1"))
            (void)tx->commit();
    }
    return {};
}

// A new catalogue is made whole under a temporary name and put in place only where no file is, so a second
// run making one at the same moment takes the first one's file instead of finding it half made.
Status createCatalogue(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const auto cannot = [&](const std::string& why) {
        return fail(ErrorKind::Output, file.string() + ": cannot make the catalogue (" + why + ")");
    };
    fs::path temp;
    for (int attempt = 0;; ++attempt) {
        temp = folder / ("." + file.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
                         std::to_string(attempt));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno != EEXIST || attempt > 100) return cannot(std::strerror(errno));
    }
    const struct Remove {
        const fs::path& p;
        ~Remove() {
            std::error_code ec;
            fs::remove(p, ec);
        }
    } removeTemp{temp};
    {
        auto db = SqlDatabase::open(temp, SqlOpen::Existing);
        if (!db) return cannot(db.error());
        if (Status s = db->exec("PRAGMA application_id = " + std::to_string(kApplicationId) +
                                "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + "; BEGIN; " +
                                kSchema + "COMMIT;");
            !s)
            return cannot(s.error());
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0 || errno == EEXIST)
        return {};
    // A file system without the no-replace rename: a hard link fails just as well when the name is taken.
    if (::link(temp.c_str(), file.c_str()) == 0 || errno == EEXIST) return {};
    std::error_code ec;
    if (fs::exists(file, ec)) return {};
    if (::rename(temp.c_str(), file.c_str()) != 0) return cannot(std::strerror(errno));
    return {};
}

// The raw tick count of the file clock, used only to test whether a stored time is still equal.
std::int64_t mtimeOf(const fs::path& p, std::error_code& ec) {
    return static_cast<std::int64_t>(fs::last_write_time(p, ec).time_since_epoch().count());
}

Result<std::uint32_t> crcOfFile(const fs::path& file) {
    auto opened = openForReading(file);
    if (!opened) return fail(ErrorKind::Input, opened.error());
    std::vector<char> buf(1 << 16);
    uLong crc = crc32_z(0L, nullptr, 0);
    for (off_t at = 0;;) {
        errno = 0;
        const std::size_t n = preadAll(opened->fd.get(), buf.data(), buf.size(), at);
        if (n < buf.size() && errno != 0 && errno != EINTR)
            return fail(ErrorKind::Input, file.string() + ": cannot be read (" + std::strerror(errno) + ")");
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buf.data()), n);
        if (n < buf.size()) break;
        at += static_cast<off_t>(n);
    }
    return static_cast<std::uint32_t>(crc);
}

std::vector<std::uint32_t> itemsOf(std::span<const std::uint8_t> blob) {
    std::vector<std::uint32_t> items(blob.size() / 4);
    // An empty blob comes back from SQLite as a null pointer, which memcpy may not take even for 0 bytes.
    if (!items.empty()) std::memcpy(items.data(), blob.data(), items.size() * 4);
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
            const bool exists = fs::exists(in, ec);
            failed.push_back({in, AddState::Failed,
                              fail(ErrorKind::Input, in.string() + (exists ? ": not a regular file (a FIFO, "
                                                                             "socket or device)"
                                                                           : ": no such file or folder"))});
        }
    }
    for (fs::path& f : files) f = fs::weakly_canonical(fs::absolute(f));
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

}  // namespace

Result<Catalogue> Catalogue::open(const fs::path& file, CatalogueOpen how) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        const int e = errno;
        if (e != ENOENT)
            return fail(ErrorKind::Input, file.string() + ": cannot be read (" + std::strerror(e) + ")");
        if (how == CatalogueOpen::Existing)
            return fail(ErrorKind::Input,
                        file.string() + ": no catalogue here (make one with catalogue add)");
        if (Status s = createCatalogue(file); !s) return s.failure();
    }
    if (Status s = checkHeader(file); !s) return s.failure();
    auto db = SqlDatabase::open(file, SqlOpen::Existing);
    if (!db) return db.failure();
    if (Status s = checkCatalogue(*db, file); !s) return s.failure();
    Catalogue c(std::move(*db));
    // 16 MB of SQLite's cache keeps the index's inner pages of 100,000 originals while a lookup reads its
    // leaves (2 MB, the default, let the leaves push them out: the grid's first read took half as long
    // again).
    if (Status s = c.setCacheMegabytes(16); !s) return s.failure();
    if (Status s = c.syncKey(); !s) return s.failure();
    // An index of an earlier version is keyed anew, once; one that cannot be written now (read-only, busy)
    // is read as it is keyed.
    if (c.keyBits_ != kKeyBits && !c.rekeyIndex())
        if (Status s = c.syncKey(); !s) return s.failure();
    return c;
}

struct Catalogue::IndexRow {
    std::uint32_t key;
    std::uint32_t pos;
    std::int64_t original;
};

Status Catalogue::syncKey() {
    // Read under each transaction's lock: another run may have keyed the index anew meanwhile.
    auto version = db_.number("PRAGMA user_version");
    if (!version) return version.failure();
    keyBits_ = *version >= 2 ? kKeyBits : kFirstKeyBits;
    return {};
}

void Catalogue::indexRowsOf(std::int64_t id, std::span<const std::uint32_t> items,
                            std::vector<IndexRow>& rows) const {
    for (std::size_t i = 0; i < items.size(); ++i)
        rows.push_back({keyOf(items[i]), static_cast<std::uint32_t>(i), id});
}

Status Catalogue::insertIndex(std::vector<IndexRow>& rows) {
    // In key order: each page of the index is written once, not once per entry.
    std::sort(rows.begin(), rows.end(), [](const IndexRow& a, const IndexRow& b) {
        return std::tie(a.key, a.original, a.pos) < std::tie(b.key, b.original, b.pos);
    });
    auto idx = db_.prepare("INSERT OR IGNORE INTO fingerprint_index(key, original, pos) VALUES(?,?,?)");
    if (!idx) return idx.failure();
    for (const IndexRow& r : rows) {
        idx->bind(1, static_cast<std::int64_t>(r.key))
            .bind(2, r.original)
            .bind(3, static_cast<std::int64_t>(r.pos));
        if (Status s = idx->run(); !s) return s;
        idx->reset();
    }
    rows.clear();
    return {};
}

Status Catalogue::rekeyIndex() {
    auto tx = SqlTransaction::begin(db_);
    if (!tx) return tx.failure();
    if (Status s = syncKey(); !s) return s;
    if (keyBits_ == kKeyBits) return {};  // another run did it first
    keyBits_ = kKeyBits;
    if (Status s = db_.exec("DELETE FROM fingerprint_index"); !s) return s;
    auto all = db_.prepare("SELECT id, fingerprint FROM originals ORDER BY id");
    if (!all) return all.failure();
    std::vector<IndexRow> rows;
    for (;;) {
        auto row = all->step();
        if (!row) return row.failure();
        if (*row) indexRowsOf(all->int64(0), itemsOf(all->blob(1)), rows);
        // About a million entries at a time, whatever the catalogue's size.
        if ((!*row && !rows.empty()) || rows.size() >= (1u << 20))
            if (Status s = insertIndex(rows); !s) return s;
        if (!*row) break;
    }
    if (Status s = db_.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion)); !s) return s;
    if (Status s = tx->commit(); !s) return s;
    return {};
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
    if (Status s = syncKey(); !s) return s;
    // Deleted key by key through the primary key, so the index needs no second index by original.
    for (const std::uint32_t item : itemsOf(get->blob(0))) {
        del->bind(1, static_cast<std::int64_t>(keyOf(item))).bind(2, id);
        if (Status s = del->run(); !s) return s;
        del->reset();
    }
    return {};
}

Status Catalogue::dropEntry(std::int64_t id) {
    if (Status s = dropIndex(id); !s) return s;
    auto del = db_.prepare("DELETE FROM originals WHERE id = ?");
    if (!del) return del.failure();
    return del->bind(1, id).run();
}

Result<std::int64_t> Catalogue::insertEntry(const fs::path& path, std::int64_t size, std::int64_t mtime,
                                            std::uint32_t crc, const Fingerprint& fp) {
    // Another run may have stored the same path since: this one replaces it rather than failing.
    auto same = db_.prepare("SELECT id FROM originals WHERE path = ?");
    if (!same) return same.failure();
    same->bind(1, path.string());
    auto found = same->step();
    if (!found) return found.failure();
    if (*found) {
        const std::int64_t id = same->int64(0);
        same->reset();
        if (Status s = dropEntry(id); !s) return s.failure();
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
    if (Status s = ins->run(); !s) return s.failure();
    auto idRow = db_.prepare("SELECT last_insert_rowid()");
    if (!idRow) return idRow.failure();
    (void)idRow->step();
    return idRow->int64(0);
}

Status Catalogue::storeFingerprint(const fs::path& path, std::int64_t size, std::int64_t mtime,
                                   std::uint32_t crc, const Fingerprint& fp,
                                   std::optional<std::int64_t> replacing) {
    if (Status s = syncKey(); !s) return s;
    if (replacing)
        if (Status s = dropEntry(*replacing); !s) return s;
    auto id = insertEntry(path, size, mtime, crc, fp);
    if (!id) return id.failure();
    std::vector<IndexRow> rows;
    indexRowsOf(*id, fp.items, rows);
    return insertIndex(rows);
}

Status Catalogue::storeFingerprints(std::span<const NewEntry> entries) {
    if (Status s = syncKey(); !s) return s;
    std::vector<IndexRow> rows;
    for (const NewEntry& e : entries) {
        auto id = insertEntry(e.path, e.size, e.mtime, e.crc, e.fp);
        if (!id) return id.failure();
        indexRowsOf(*id, e.fp.items, rows);
    }
    return insertIndex(rows);
}

Status Catalogue::setCacheMegabytes(int megabytes) {
    return db_.exec("PRAGMA cache_size = " + std::to_string(-1024L * megabytes));
}

struct Catalogue::AddWork {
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

void Catalogue::fingerprintWork(AddWork& w) {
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
}

Result<AddState> Catalogue::storeWork(AddWork& w) {
    // One file's changes stand or fall together inside the batch's transaction.
    if (Status s = db_.exec("SAVEPOINT one_file"); !s) return s.failure();
    auto state = storeOne(w);
    if (state) {
        if (Status s = db_.exec("RELEASE one_file"); !s) return s.failure();
    } else if (!db_.autocommit()) {
        (void)db_.exec("ROLLBACK TO one_file; RELEASE one_file");
    }
    return state;
}

Result<AddState> Catalogue::storeOne(AddWork& w) {
    // The row as it is now: another run may have stored or replaced it while this one fingerprinted.
    auto find = db_.prepare("SELECT id, size, mtime, crc FROM originals WHERE path = ?");
    if (!find) return find.failure();
    find->bind(1, w.path.string());
    auto row = find->step();
    if (!row) return row.failure();
    std::optional<std::int64_t> id;
    std::int64_t size = 0, mtime = 0;
    std::uint32_t crc = 0;
    if (*row) {
        id = find->int64(0);
        size = find->int64(1);
        mtime = find->int64(2);
        crc = static_cast<std::uint32_t>(find->int64(3));
    }
    find->reset();
    if (id && crc == w.crc && (w.sameContent || (size == w.size && mtime == w.mtime))) {
        if (size != w.size || mtime != w.mtime) {
            auto upd = db_.prepare("UPDATE originals SET size = ?, mtime = ? WHERE id = ?");
            if (!upd) return upd.failure();
            if (Status s = upd->bind(1, w.size).bind(2, w.mtime).bind(3, *id).run(); !s) return s.failure();
        }
        return AddState::Unchanged;
    }
    if (w.sameContent)
        return fail(ErrorKind::Input,
                    w.path.string() + ": changed in the catalogue by another run meanwhile; add it again");
    if (Status s = storeFingerprint(w.path, w.size, w.mtime, w.crc, w.fp, id); !s) return s.failure();
    return id ? AddState::Updated : AddState::Added;
}

std::vector<AddResult> Catalogue::add(std::span<const fs::path> inputs, int jobs,
                                      const std::function<void(const AddResult&)>& done) {
    std::vector<AddResult> results;
    const std::vector<fs::path> files = filesOf(inputs, results);
    for (const AddResult& r : results)
        if (done) done(r);
    std::error_code ec;
    const fs::path self = fs::weakly_canonical(fs::absolute(file()), ec);

    std::vector<AddWork> work;
    auto find = db_.prepare("SELECT id, size, mtime, crc FROM originals WHERE path = ?");
    for (const fs::path& f : files) {
        if (f == self) continue;
        AddWork w;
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

    // The pool fingerprints while this thread stores each file in order as it comes.
    std::mutex lock;
    std::condition_variable ready;
    std::vector<char> finished(work.size(), 0);
    std::jthread pool([&] {
        runPool(work.size(), jobs, [&](std::size_t i) {
            fingerprintWork(work[i]);
            {
                const std::lock_guard held(lock);
                finished[i] = 1;
            }
            ready.notify_all();
        });
    });

    // Rows stored since the last commit, reported once committed. A transaction is never held while waiting
    // for the fingerprinter, so a second run is kept waiting only while this one writes.
    constexpr auto kCommitEvery = std::chrono::seconds(1);
    std::optional<SqlTransaction> tx;
    auto txBegun = std::chrono::steady_clock::now();
    std::size_t pending = results.size();
    const auto failStored = [&results](std::size_t from, const Error& e) {
        for (std::size_t k = from; k < results.size(); ++k) {
            if (results[k].state == AddState::Added || results[k].state == AddState::Updated) {
                results[k].state = AddState::Failed;
                results[k].error = e;
            }
        }
    };
    const auto commit = [&] {
        if (tx) {
            Status s = tx->commit();
            tx.reset();
            if (!s) {
                failStored(pending, s.failure());
            }
        }
        for (; pending < results.size(); ++pending)
            if (done) done(results[pending]);
    };
    for (std::size_t i = 0; i < work.size(); ++i) {
        {
            std::unique_lock held(lock);
            if (!finished[i]) {
                held.unlock();
                commit();
                held.lock();
                ready.wait(held, [&] { return finished[i] != 0; });
            }
        }
        AddWork& w = work[i];
        AddResult r;
        r.path = w.path;
        if (!w.error && !tx) {
            auto begun = SqlTransaction::begin(db_);
            if (begun) {
                tx.emplace(std::move(*begun));
                txBegun = std::chrono::steady_clock::now();
            } else {
                w.error = begun.failure();
            }
        }
        if (!w.error) {
            auto stored = storeWork(w);
            if (stored) {
                r.state = *stored;
            } else {
                w.error = stored.failure();
                // A failure SQLite ended the transaction for takes the rows stored before it too.
                if (db_.autocommit()) {
                    tx.reset();
                    failStored(pending, *w.error);
                }
            }
        }
        if (w.error) r.error = w.error;
        w.fp = {};
        results.push_back(std::move(r));
        if (tx && std::chrono::steady_clock::now() - txBegun >= kCommitEvery) commit();
    }
    commit();
    // The lookup's key file made now rather than by the next lookup (1.6 s at 100,000 originals).
    if (db_.autocommit() && std::any_of(results.begin(), results.end(), [](const AddResult& r) {
            return r.state == AddState::Added || r.state == AddState::Updated;
        }))
        (void)refreshKeys();
    return results;
}

Result<std::vector<CatalogueEntry>> Catalogue::list() {
    // Asking for the blob's length avoids loading every fingerprint; at 4 bytes an item, 4000
    // bytes means 1000 items.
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
    if (!removed.empty()) (void)refreshKeys();
    return removed;
}

const KeyFile* Catalogue::currentKeys() {
    const std::optional<CatalogueStamp> stamp = catalogueStamp(db_.file(), fileKey_);
    if (!stamp) return nullptr;
    if (keys_ && keys_->stamp() == *stamp) return &*keys_;
    keys_.reset();
    if (keysRefused_ == stamp) return nullptr;
    const fs::path file = keyFileOf(db_.file());
    if (auto opened = KeyFile::open(file, *stamp, keyBits_)) return &keys_.emplace(std::move(*opened));
    // Made from the fingerprints under this read's lock, so that it is the catalogue as the stamp says.
    const FingerprintScan scan = [this](const auto& each) -> Status {
        auto all = db_.prepare("SELECT id, fingerprint FROM originals ORDER BY id");
        if (!all) return all.failure();
        std::vector<std::uint32_t> items;
        for (;;) {
            auto row = all->step();
            if (!row) return row.failure();
            if (!*row) return {};
            const auto blob = all->blob(1);
            items.resize(blob.size() / 4);
            if (!items.empty()) std::memcpy(items.data(), blob.data(), items.size() * 4);
            each(all->int64(0), items);
        }
    };
    if (writeKeyFile(file, *stamp, keyBits_, scan))
        if (auto opened = KeyFile::open(file, *stamp, keyBits_)) return &keys_.emplace(std::move(*opened));
    keysRefused_ = stamp;
    return nullptr;
}

Status Catalogue::refreshKeys() {
    auto reading = SqlTransaction::beginRead(db_);
    if (!reading) return reading.failure();
    if (Status s = syncKey(); !s) return s;
    (void)currentKeys();
    return {};
}

Result<std::vector<CatalogueMatch>> Catalogue::lookup(std::span<const std::uint32_t> items,
                                                      std::size_t best) {
    auto all = lookupAll(std::span(&items, 1), best);
    if (!all) return all.failure();
    return std::move(all->front());
}

Result<std::vector<std::vector<CatalogueMatch>>> Catalogue::lookupAll(
    std::span<const std::span<const std::uint32_t>> queries, std::size_t best) {
    // One read transaction and one set of statements for all of them: outside a transaction each SELECT
    // would lock the file, check it and the cache anew (most of a lookup's time at 1000 originals).
    std::optional<SqlTransaction> reading;
    if (db_.autocommit()) {
        auto begun = SqlTransaction::beginRead(db_);
        if (!begun) return begun.failure();
        reading.emplace(std::move(*begun));
    }
    if (Status s = syncKey(); !s) return s.failure();
    // The key file when it is the catalogue's as this read sees it; the index's own table when not, or when
    // the caller's transaction may hold writes of its own.
    const KeyFile* keys = reading ? currentKeys() : nullptr;
    std::optional<SqlStatement> q;
    if (!keys) {
        auto prepared = db_.prepare("SELECT original, pos FROM fingerprint_index WHERE key = ? LIMIT " +
                                    std::to_string(kCommonKey + 1));
        if (!prepared) return prepared.failure();
        q.emplace(std::move(*prepared));
    }
    auto get = db_.prepare("SELECT path, size, seconds, format, fingerprint FROM originals WHERE id = ?");
    if (!get) return get.failure();
    // Votes per (original, offset) for each query: a copy's items hit its original at one offset, chance
    // hits scatter. Each key is read once for all the queries holding it (the grid's fingerprints share
    // many), in key order.
    struct Probe {
        std::uint32_t key, query, item;
    };
    std::vector<Probe> probes;
    for (std::size_t k = 0; k < queries.size(); ++k)
        for (std::size_t i = 0; i < queries[k].size(); ++i)
            probes.push_back(
                {keyOf(queries[k][i]), static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(i)});
    std::sort(probes.begin(), probes.end(), [](const Probe& a, const Probe& b) { return a.key < b.key; });
    std::vector<std::size_t> groups;  // each key's first probe, then the end
    for (std::size_t i = 0; i < probes.size(); ++i)
        if (i == 0 || probes[i].key != probes[i - 1].key) groups.push_back(i);
    groups.push_back(probes.size());
    const std::size_t keyCount = groups.size() - 1;
    using Hits = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (original, position)
    const auto vote = [&](std::size_t group, const Hits& hits, std::vector<Votes>& into) {
        if (hits.size() > kCommonKey) return;
        for (std::size_t p = groups[group]; p < groups[group + 1]; ++p) {
            for (const auto& [original, pos] : hits) {
                const auto offset =
                    static_cast<std::uint32_t>(pos - static_cast<std::int64_t>(probes[p].item) + (1 << 30));
                into[probes[p].query].push_back((static_cast<std::uint64_t>(original) << 32) | offset);
            }
        }
    };
    const int jobs = std::min(4, allowedCpus());
    std::vector<Votes> votes(queries.size());
    if (keys) {
        // The keys shared out in runs, one a thread: a first lookup's time is mostly the page faults of the
        // key file's pages it reads (one a key), which threads take at once. The order of a query's votes
        // does not matter: they are counted sorted.
        const std::size_t parts = keyCount >= kShareKeys ? static_cast<std::size_t>(jobs) : 1;
        std::vector<std::vector<Votes>> partVotes(parts, std::vector<Votes>(queries.size()));
        runPool(parts, jobs, [&](std::size_t t) {
            Hits hits;
            for (std::size_t g = keyCount * t / parts; g < keyCount * (t + 1) / parts; ++g) {
                const std::span<const std::uint64_t> found = keys->entries(probes[groups[g]].key);
                if (found.size() > kCommonKey) continue;
                hits.clear();
                for (const std::uint64_t e : found)
                    hits.emplace_back(KeyFile::originalOf(e), KeyFile::positionOf(e));
                vote(g, hits, partVotes[t]);
            }
        });
        for (std::size_t k = 0; k < queries.size(); ++k)
            for (const std::vector<Votes>& part : partVotes)
                votes[k].insert(votes[k].end(), part[k].begin(), part[k].end());
    } else {
        Hits hits;
        for (std::size_t g = 0; g < keyCount; ++g) {
            q->bind(1, static_cast<std::int64_t>(probes[groups[g]].key));
            hits.clear();
            for (;;) {
                auto row = q->step();
                if (!row) return row.failure();
                if (!*row) break;
                hits.emplace_back(q->int64(0), q->int64(1));
            }
            q->reset();
            vote(g, hits, votes);
        }
    }
    // Each query's shortlist on a few threads, each original on them read once (the grid's lists share
    // many), then compared on the threads again: 41 queries took 4-5 ms on one at 100,000 originals.
    std::vector<std::vector<Shortlisted>> lists(queries.size());
    runPool(queries.size(), jobs, [&](std::size_t k) { lists[k] = shortlistOf(votes[k], best); });
    struct Stored {
        CatalogueEntry entry;
        std::vector<std::uint32_t> items;
    };
    std::map<std::int64_t, std::optional<Stored>> stored;  // nullopt: removed since
    for (const auto& list : lists) {
        for (const Shortlisted& c : list) {
            if (stored.contains(c.id)) continue;
            get->bind(1, c.id);
            auto row = get->step();
            if (!row) return row.failure();
            std::optional<Stored>& one = stored[c.id];
            if (*row) {
                one.emplace();
                one->items = itemsOf(get->blob(4));
                one->entry = {c.id,         get->text(0), get->int64(1),
                              get->real(2), get->text(3), one->items.size()};
            }
            get->reset();
        }
    }
    std::vector<std::vector<CatalogueMatch>> out(queries.size());
    runPool(queries.size(), jobs, [&](std::size_t k) {
        for (const Shortlisted& c : lists[k]) {
            const std::optional<Stored>& one = stored.at(c.id);
            if (!one) continue;
            CatalogueMatch m;
            m.entry = one->entry;
            m.votes = c.votes;
            m.offset = c.offset;
            m.bitErrors = blockBitErrors(one->items, queries[k], c.offset);
            out[k].push_back(std::move(m));
        }
        std::sort(out[k].begin(), out[k].end(),
                  [](const auto& x, const auto& y) { return x.bitErrors < y.bitErrors; });
        if (out[k].size() > best) out[k].resize(best);
    });
    return out;
}

std::vector<Catalogue::Shortlisted> Catalogue::shortlistOf(const Votes& votes, std::size_t best) {
    // Each original's best offset, neighbours counted too (a copy's timing may slip by an item). Sorted
    // (original, offset) pairs: an original's offsets are adjacent, each with its count.
    std::vector<std::uint64_t> cast(votes);
    std::sort(cast.begin(), cast.end());
    std::vector<std::pair<std::uint64_t, std::uint32_t>> counted;
    for (std::size_t i = 0, j = 0; i < cast.size(); i = j) {
        while (j < cast.size() && cast[j] == cast[i]) ++j;
        counted.emplace_back(cast[i], static_cast<std::uint32_t>(j - i));
    }
    std::vector<Shortlisted> ranked;
    for (std::size_t i = 0; i < counted.size(); ++i) {
        const std::uint64_t k = counted[i].first;
        std::size_t sum = counted[i].second;
        if (i > 0 && counted[i - 1].first == k - 1) sum += counted[i - 1].second;
        if (i + 1 < counted.size() && counted[i + 1].first == k + 1) sum += counted[i + 1].second;
        const auto original = static_cast<std::int64_t>(k >> 32);
        const long off = static_cast<long>(static_cast<std::uint32_t>(k)) - (1L << 30);
        if (ranked.empty() || ranked.back().id != original)
            ranked.push_back({original, sum, off});
        else if (sum > ranked.back().votes)
            ranked.back() = {original, sum, off};
    }
    // The few with most votes, most first; ties by the original's number, so a lookup ranks the same every
    // time. Only those few are put in order (at 100,000 originals a query's votes name a thousand or two).
    const std::size_t shortlist = std::min(ranked.size(), std::max<std::size_t>(best, 8));
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<long>(shortlist), ranked.end(),
                      [](const Shortlisted& a, const Shortlisted& b) {
                          return a.votes != b.votes ? a.votes > b.votes : a.id < b.id;
                      });
    ranked.resize(shortlist);
    return ranked;
}

double Catalogue::blockBitErrors(std::span<const std::uint32_t> stored, std::span<const std::uint32_t> items,
                                 long offset) {
    // Compared a block at a time, so that a copy sped up a little (whose offset drifts) still lines up.
    constexpr std::size_t kBlock = 64;
    double sum = 0.0;
    std::size_t blocks = 0;
    for (std::size_t start = 0; start + kBlock / 2 <= items.size(); start += kBlock) {
        const auto block = items.subspan(start, std::min(kBlock, items.size() - start));
        const long reach =
            8 + static_cast<long>(0.04 * std::abs(static_cast<double>(start) - items.size() / 2.0));
        double lowest = 1.0;
        for (long d = -reach; d <= reach; ++d)
            lowest = std::min(
                lowest, bitErrorRate(stored, block, offset + static_cast<long>(start) + d, block.size() / 2));
        if (lowest < 1.0) {
            sum += lowest;
            ++blocks;
        }
    }
    return blocks > 0 ? sum / static_cast<double>(blocks) : 1.0;
}

}  // namespace sonavell
