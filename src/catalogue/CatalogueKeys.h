#pragma once
// The lookup's copy of the catalogue's index: every (key, original, position) in key order in one file beside
// the catalogue (NAME.keys), mapped into memory, so that a key costs two memory reads instead of an SQLite
// seek (7500 keys for the speed and pitch grid: 15-20 ms through SQLite at 100,000 originals). The
// catalogue stays the truth: the file is made again from its fingerprints whenever the catalogue has changed
// since, and a missing, damaged or stale file is never read.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "base/FileHandle.h"
#include "base/Result.h"

namespace sonavell {

// What the catalogue file is at a moment: any commit changes its time and its change counter (the SQLite
// header's), a file copied over it its inode or time.
struct CatalogueStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint32_t counter = 0;
    bool operator==(const CatalogueStamp&) const = default;
};

// The stamp of the catalogue file, read while a read transaction holds it still; nullopt when it cannot
// tell a change (a write-ahead log keeps commits out of the file) or is not the file `expected` (another
// put in its place).
std::optional<CatalogueStamp> catalogueStamp(const std::filesystem::path& catalogue,
                                             const std::optional<FileKey>& expected);

std::filesystem::path keyFileOf(const std::filesystem::path& catalogue);

class KeyFile {
public:
    // The key file when it is whole and made from the catalogue as `stamp` says, with keys of `keyBits`.
    static std::optional<KeyFile> open(const std::filesystem::path& file, const CatalogueStamp& stamp,
                                       int keyBits);
    KeyFile(KeyFile&& other) noexcept;
    KeyFile& operator=(KeyFile&& other) noexcept;
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;
    ~KeyFile();

    // The entries of `key`, each (its lower key bits, original, position) in one word.
    std::span<const std::uint64_t> entries(std::uint32_t key) const;
    static std::uint32_t originalOf(std::uint64_t entry) {
        return static_cast<std::uint32_t>(entry >> 32) & 0x0fffffffu;
    }
    static std::uint32_t positionOf(std::uint64_t entry) { return static_cast<std::uint32_t>(entry); }
    const CatalogueStamp& stamp() const { return stamp_; }

private:
    KeyFile() = default;
    void* map_ = nullptr;
    std::size_t length_ = 0;
    CatalogueStamp stamp_;
    int keyBits_ = 0;
    const std::uint32_t* starts_ = nullptr;  // each bucket's first entry, then the end
    const std::uint64_t* entries_ = nullptr;
    std::uint64_t count_ = 0;
};

// Every stored original's fingerprint items, in the order of their numbers, to `each`.
using FingerprintScan =
    std::function<Status(const std::function<void(std::int64_t, std::span<const std::uint32_t>)>& each)>;

// Writes the key file of a catalogue at `stamp` whole under a temporary name, then in place; `scan` is
// called twice. The error's kind: Output.
Status writeKeyFile(const std::filesystem::path& file, const CatalogueStamp& stamp, int keyBits,
                    const FingerprintScan& scan);

}  // namespace sonavell
