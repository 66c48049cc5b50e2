#pragma once
// The catalogue of originals: one SQLite file holding each original's path, size, time, content CRC-32,
// duration, format and fingerprint, and an inverted index from fingerprint sub-hashes to (original,
// position), so that finding a suspect's original reads a few index entries per item rather than every
// stored fingerprint.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/FileHandle.h"
#include "base/Result.h"
#include "catalogue/CatalogueKeys.h"
#include "catalogue/Fingerprint.h"
#include "catalogue/Sqlite.h"

namespace sonavell {

// The catalogue file's default name, beside the originals.
inline constexpr const char* kCatalogueFileName = "sonavell-catalogue.db";

// Whether opening a catalogue may make a new one where no file is (add), or takes only an existing one
// (list, remove, identify).
enum class CatalogueOpen { CreateWhenAbsent, Existing };

struct CatalogueEntry {
    std::int64_t id = 0;
    std::filesystem::path path;
    std::int64_t size = 0;
    double seconds = 0.0;
    std::string format;
    std::size_t items = 0;  // fingerprint items
};

enum class AddState { Added, Updated, Unchanged, Failed };

struct AddResult {
    std::filesystem::path path;
    AddState state = AddState::Failed;
    std::optional<Error> error;
};

// A stored original that the suspect's fingerprint resembles.
struct CatalogueMatch {
    CatalogueEntry entry;
    std::size_t votes = 0;   // index hits at one consistent offset
    long offset = 0;         // the suspect's first item lines up with the original's item `offset`
    double bitErrors = 1.0;  // share of differing fingerprint bits where they overlap (about 0.5 unrelated)
};

// At most this share of differing fingerprint bits counts as the same recording.
inline constexpr double kSameRecordingBitErrors = 0.35;

// The index key of a fingerprint item: its upper kKeyBits bits. At 10,000 one-minute originals 20 bits
// (version 1) read 10 index entries a probe and chance gave unrelated originals 5 votes at one offset; 24
// read a sixteenth as many, chance gave 2, and a copy's original kept most of its votes (a copy slowed to
// 0.95: 84 at 20 bits, 60 at 24). 26 bits lost a copy sped up 5 % at 100,000 originals.
inline constexpr int kKeyBits = 24;

class Catalogue {
public:
    // Opens the catalogue file, or makes a new one where no file is (when `how` allows): whole or absent,
    // so that two runs making one at once share it. A file that is not a catalogue (empty, not SQLite,
    // another program's database) is refused and left as it is; a catalogue made before files were marked
    // as ours (our tables and nothing else) is taken and marked. The error's kind: Input, or Output when a
    // new catalogue cannot be written.
    static Result<Catalogue> open(const std::filesystem::path& file,
                                  CatalogueOpen how = CatalogueOpen::CreateWhenAbsent);

    // Every .mp3 file under each folder (any depth), and each file given as it is. A file already stored is
    // read again only when its size or time changed, and fingerprinted again only when its content did.
    // Fingerprints on `jobs` threads and stores each as it comes, committing every second or so (a kill
    // keeps what was stored); a file another run stored meanwhile with the same content is unchanged.
    // `done` is called on the calling thread for each file, in order, once its row is committed.
    std::vector<AddResult> add(std::span<const std::filesystem::path> inputs, int jobs,
                               const std::function<void(const AddResult&)>& done = {});

    Result<std::vector<CatalogueEntry>> list();

    // Removes the stored file, or every stored file under a folder. Returns the paths removed.
    Result<std::vector<std::filesystem::path>> remove(const std::filesystem::path& pathOrFolder);

    // The stored originals that share the most index entries with `items` at one offset, best first,
    // each with its fingerprint's bit-error rate against the suspect; at most `best` of them.
    Result<std::vector<CatalogueMatch>> lookup(std::span<const std::uint32_t> items, std::size_t best);
    // Each query's lookup, all in one read of the catalogue (the speed and pitch grid's).
    Result<std::vector<std::vector<CatalogueMatch>>> lookupAll(
        std::span<const std::span<const std::uint32_t>> queries, std::size_t best);

    const std::filesystem::path& file() const { return db_.file(); }

    // Stores a fingerprint already made, replacing the entry `replacing` and any entry of the same path (for
    // add, and for tools that build a catalogue of their own).
    Status storeFingerprint(const std::filesystem::path& path, std::int64_t size, std::int64_t mtime,
                            std::uint32_t crc, const Fingerprint& fp, std::optional<std::int64_t> replacing);

    // New entries at once, each replacing any entry of its path, their index entries written in key order
    // (a tool's bulk fill: entries one at a time land all over an index far larger than SQLite's cache).
    struct NewEntry {
        std::filesystem::path path;
        std::int64_t size = 0, mtime = 0;
        std::uint32_t crc = 0;
        Fingerprint fp;
    };
    Status storeFingerprints(std::span<const NewEntry> entries);

    // Makes the lookup's key file (CatalogueKeys.h) the catalogue's as it is now, unless it is already:
    // after add and remove, and for a tool that stores fingerprints itself. Lookups make it too when it is
    // stale; one that cannot be written leaves them to the catalogue's own index.
    Status refreshKeys();

    // SQLite's page cache for this connection, for a tool filling a large catalogue.
    Status setCacheMegabytes(int megabytes);

    // Many stores in one transaction.
    Result<SqlTransaction> transaction() { return SqlTransaction::begin(db_); }

private:
    explicit Catalogue(SqlDatabase db) : db_(std::move(db)), fileKey_(fileKeyOf(db_.file())) {}
    const KeyFile* currentKeys();
    Status dropIndex(std::int64_t id);
    Result<std::int64_t> insertEntry(const std::filesystem::path& path, std::int64_t size, std::int64_t mtime,
                                     std::uint32_t crc, const Fingerprint& fp);
    struct IndexRow;
    Status insertIndex(std::vector<IndexRow>& rows);
    void indexRowsOf(std::int64_t id, std::span<const std::uint32_t> items,
                     std::vector<IndexRow>& rows) const;
    // Keys the index anew when the file's is of an earlier version; the key width the file holds now.
    Status rekeyIndex();
    Status syncKey();
    std::uint32_t keyOf(std::uint32_t item) const { return item >> (32 - keyBits_); }
    Status dropEntry(std::int64_t id);
    struct AddWork;
    static void fingerprintWork(AddWork& w);
    Result<AddState> storeWork(AddWork& w);
    Result<AddState> storeOne(AddWork& w);
    using Votes = std::vector<std::uint64_t>;  // one (original << 32 | offset) a hit
    // An original with most votes for a query: its votes at its best offset.
    struct Shortlisted {
        std::int64_t id;
        std::size_t votes;
        long offset;
    };
    static std::vector<Shortlisted> shortlistOf(const Votes& votes, std::size_t best);
    // The share of differing bits where the suspect's items line up with a stored fingerprint's at `offset`.
    static double blockBitErrors(std::span<const std::uint32_t> stored, std::span<const std::uint32_t> items,
                                 long offset);
    SqlDatabase db_;
    int keyBits_ = kKeyBits;
    // The file opened, the key file mapped, and the state of the catalogue a key file could not be made for
    // (not tried again until it changes).
    std::optional<FileKey> fileKey_;
    std::optional<KeyFile> keys_;
    std::optional<CatalogueStamp> keysRefused_;
};

}  // namespace sonavell
