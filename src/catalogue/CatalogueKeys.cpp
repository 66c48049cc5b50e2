#include "catalogue/CatalogueKeys.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace sonavell {

namespace {

namespace fs = std::filesystem;

// A bucket holds the entries of 16 keys, each entry its key's lower 4 bits above the original's number and
// the position: the directory of a 24-bit key is then 4 MB, not 64, and a bucket at 100,000 one-minute
// originals about 46 entries (a page).
constexpr int kLowBits = 4;
constexpr std::uint64_t kMaxOriginal = (1u << (32 - kLowBits)) - 1;
constexpr char kMagic[8] = {'S', 'o', 'n', 'v', 'K', 'e', 'y', 's'};
constexpr std::uint32_t kFormat = 1;

struct Header {
    char magic[8];
    std::uint32_t format;
    std::uint32_t keyBits;
    std::uint64_t dev, ino;
    std::int64_t size, mtimeNs;
    std::uint32_t counter, reserved;
    std::uint64_t entries;
};
static_assert(sizeof(Header) == 64);

std::size_t bucketsOf(int keyBits) { return std::size_t{1} << (keyBits - kLowBits); }

// The directory's words, an even number so that the entries after it fall on 8 bytes.
std::size_t directoryWords(int keyBits) { return (bucketsOf(keyBits) + 2) & ~std::size_t{1}; }

std::size_t fileLength(int keyBits, std::uint64_t entries) {
    return sizeof(Header) + 4 * directoryWords(keyBits) + 8 * static_cast<std::size_t>(entries);
}

}  // namespace

std::filesystem::path keyFileOf(const std::filesystem::path& catalogue) {
    fs::path p = catalogue;
    p += ".keys";
    return p;
}

std::optional<CatalogueStamp> catalogueStamp(const std::filesystem::path& catalogue,
                                             const std::optional<FileKey>& expected) {
    auto opened = openForReading(catalogue);
    if (!opened) return std::nullopt;
    const struct stat& st = opened->info;
    if (!expected || expected->dev != st.st_dev || expected->ino != st.st_ino) return std::nullopt;
    unsigned char head[32] = {};
    if (preadAll(opened->fd.get(), head, sizeof head, 0) != sizeof head) return std::nullopt;
    // Bytes 18 and 19 are 2 in a write-ahead-log database.
    if (head[18] != 1 || head[19] != 1) return std::nullopt;
    CatalogueStamp s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = static_cast<std::int64_t>(st.st_size);
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.counter = (std::uint32_t{head[24]} << 24) | (std::uint32_t{head[25]} << 16) |
                (std::uint32_t{head[26]} << 8) | std::uint32_t{head[27]};
    return s;
}

std::optional<KeyFile> KeyFile::open(const std::filesystem::path& file, const CatalogueStamp& stamp,
                                     int keyBits) {
    auto opened = openForReading(file);
    if (!opened) return std::nullopt;
    const auto length = static_cast<std::size_t>(opened->info.st_size);
    Header h{};
    if (length < sizeof h || preadAll(opened->fd.get(), &h, sizeof h, 0) != sizeof h) return std::nullopt;
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.format != kFormat ||
        h.keyBits != static_cast<std::uint32_t>(keyBits) || h.dev != stamp.dev || h.ino != stamp.ino ||
        h.size != stamp.size || h.mtimeNs != stamp.mtimeNs || h.counter != stamp.counter ||
        length != fileLength(keyBits, h.entries))
        return std::nullopt;
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, opened->fd.get(), 0);
    if (map == MAP_FAILED) return std::nullopt;
    // A lookup reads a page here and there (7500 of 91,000 at 100,000 originals): none read ahead of them
    // when the file is not in memory.
    (void)::madvise(map, length, MADV_RANDOM);
    KeyFile k;
    k.map_ = map;
    k.length_ = length;
    k.stamp_ = stamp;
    k.keyBits_ = keyBits;
    k.starts_ = reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(map) + sizeof h);
    k.entries_ = reinterpret_cast<const std::uint64_t*>(static_cast<const char*>(map) + sizeof h +
                                                        4 * directoryWords(keyBits));
    // The directory's ends, checked once, keep every bucket inside the file.
    k.count_ = h.entries;
    if (k.starts_[0] != 0 || k.starts_[bucketsOf(keyBits)] != h.entries) return std::nullopt;
    return k;
}

KeyFile::KeyFile(KeyFile&& other) noexcept { *this = std::move(other); }

KeyFile& KeyFile::operator=(KeyFile&& other) noexcept {
    if (this != &other) {
        if (map_ != nullptr) ::munmap(map_, length_);
        map_ = std::exchange(other.map_, nullptr);
        length_ = std::exchange(other.length_, 0);
        stamp_ = other.stamp_;
        keyBits_ = other.keyBits_;
        starts_ = other.starts_;
        entries_ = other.entries_;
        count_ = other.count_;
    }
    return *this;
}

KeyFile::~KeyFile() {
    if (map_ != nullptr) ::munmap(map_, length_);
}

std::span<const std::uint64_t> KeyFile::entries(std::uint32_t key) const {
    const std::uint32_t bucket = key >> kLowBits;
    if (bucket >= bucketsOf(keyBits_)) return {};
    const std::uint32_t from = starts_[bucket], to = starts_[bucket + 1];
    if (from > to || to > count_) return {};  // damaged: no entries rather than a read past the end
    const std::uint64_t low = key & ((1u << kLowBits) - 1);
    const std::uint64_t* first = std::lower_bound(entries_ + from, entries_ + to, low << 60);
    const std::uint64_t* last =
        low + 1 < (1u << kLowBits) ? std::lower_bound(first, entries_ + to, (low + 1) << 60) : entries_ + to;
    return {first, last};
}

Status writeKeyFile(const std::filesystem::path& file, const CatalogueStamp& stamp, int keyBits,
                    const FingerprintScan& scan) {
    const auto cannot = [&](const std::string& why) {
        return fail(ErrorKind::Output, file.string() + ": cannot write the lookup's key file (" + why + ")");
    };
    const std::size_t buckets = bucketsOf(keyBits);
    const auto bucketOf = [keyBits](std::uint32_t item) { return item >> (32 - keyBits + kLowBits); };
    // Counted first, so that the file is made at its length and each bucket filled in place.
    std::vector<std::uint32_t> starts(directoryWords(keyBits), 0);
    std::uint64_t total = 0;
    bool fits = true;
    if (Status s = scan([&](std::int64_t id, std::span<const std::uint32_t> items) {
            if (id < 0 || static_cast<std::uint64_t>(id) > kMaxOriginal) fits = false;
            for (const std::uint32_t item : items) ++starts[bucketOf(item) + 1];
            total += items.size();
        });
        !s)
        return s;
    if (!fits || total >= (std::uint64_t{1} << 32)) return cannot("the catalogue is too large for it");
    for (std::size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];

    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = folder / ("." + file.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
                         std::to_string(attempt));
        fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) return cannot(std::strerror(errno));
    }
    const UniqueFd owned(fd);
    struct Remove {
        fs::path p;
        bool keep = false;
        ~Remove() {
            std::error_code ec;
            if (!keep) fs::remove(p, ec);
        }
    } removeTemp{temp};
    const std::size_t length = fileLength(keyBits, total);
    // Its blocks taken now: a full disk is an error here, where writing through the mapping would end the
    // process.
    if (const int e = ::posix_fallocate(fd, 0, static_cast<off_t>(length)); e != 0)
        return cannot(std::strerror(e));
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return cannot(std::strerror(errno));
    const struct Unmap {
        void* m;
        std::size_t n;
        ~Unmap() { ::munmap(m, n); }
    } unmap{map, length};
    char* base = static_cast<char*>(map);
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.format = kFormat;
    h.keyBits = static_cast<std::uint32_t>(keyBits);
    h.dev = stamp.dev;
    h.ino = stamp.ino;
    h.size = stamp.size;
    h.mtimeNs = stamp.mtimeNs;
    h.counter = stamp.counter;
    h.entries = total;
    std::memcpy(base + sizeof h, starts.data(), 4 * starts.size());
    auto* entries = reinterpret_cast<std::uint64_t*>(base + sizeof h + 4 * starts.size());
    std::vector<std::uint32_t> next(starts.begin(), starts.begin() + static_cast<long>(buckets));
    std::uint64_t placed = 0;
    if (Status s = scan([&](std::int64_t id, std::span<const std::uint32_t> items) {
            for (std::size_t pos = 0; pos < items.size(); ++pos) {
                const std::uint32_t key = items[pos] >> (32 - keyBits);
                const std::uint32_t b = key >> kLowBits;
                // A catalogue that changed between the two reads would overrun a bucket: never written.
                if (next[b] >= starts[b + 1]) {
                    fits = false;
                    continue;
                }
                entries[next[b]++] = (std::uint64_t{key & ((1u << kLowBits) - 1)} << 60) |
                                     (static_cast<std::uint64_t>(id) << 32) | pos;
                ++placed;
            }
        });
        !s)
        return s;
    if (!fits || placed != total) return cannot("the catalogue changed while it was read");
    // Each bucket by key, then original and position, as the catalogue's index is ordered: placed in the
    // order of the originals and their positions, so a stable pass by the key's lower bits does it (a sort
    // took a second at 100,000 originals).
    std::vector<std::uint64_t> held;
    for (std::size_t b = 0; b < buckets; ++b) {
        std::uint64_t* const first = entries + starts[b];
        const std::size_t n = starts[b + 1] - starts[b];
        if (n < 2) continue;
        std::uint32_t at[(1u << kLowBits) + 1] = {};
        for (std::size_t i = 0; i < n; ++i) ++at[(first[i] >> 60) + 1];
        for (std::size_t l = 0; l < (1u << kLowBits); ++l) at[l + 1] += at[l];
        held.assign(first, first + n);
        for (const std::uint64_t e : held) first[at[e >> 60]++] = e;
    }
    // The header last: a file cut short by a crash is refused by its length.
    std::memcpy(base, &h, sizeof h);
    if (::rename(temp.c_str(), file.c_str()) != 0) return cannot(std::strerror(errno));
    removeTemp.keep = true;
    return {};
}

}  // namespace sonavell
