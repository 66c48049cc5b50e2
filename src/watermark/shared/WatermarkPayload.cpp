/*
 * Loads watermark files into payloads, writes extracted watermarks back to disk and checks the
 * names that a marking may write to. Loading reads the file whole, decides by its extension
 * between text and image, and cuts a text to the character limit. Writing keeps other people's
 * files: each file written here is remembered by a stamp of its identity and state, and a later
 * write compares that stamp before it replaces anything. The stamps are the one shared state,
 * behind a mutex. The UTF-8 helpers at the end serve both the character count and the display of
 * texts in other encodings.
 */
#include "watermark/shared/WatermarkPayload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "audio/ManipulasiMP3.h"
#include "base/AtomicFile.h"
#include "base/FileHandle.h"
#include "base/Numeric.h"
#include "watermark/shared/Bits.h"

namespace sonavell {

LoadedText loadTextWatermark(const std::vector<uint8_t>& fileBytes) {
    LoadedText t;
    // Four bytes is the longest UTF-8 character. Line feeds are kept but not counted, so a text
    // can still outgrow this reservation.
    t.bytes.reserve(std::min<std::size_t>(fileBytes.size(), 4 * kMaxTextCharacters));
    // A UTF-8 file is counted by code points and cut between them, never inside one; any other file is one
    // character per byte.
    const bool utf8 = isValidUtf8(fileBytes);
    int count = 0;
    for (const uint8_t b : fileBytes) {
        const bool continuation = utf8 && (b & 0xC0) == 0x80;
        if (!continuation) {
            // Tested only where a character starts. If the last one allowed is C3 A9, the C3
            // brings the count to the limit and the A9, a continuation byte, is still kept; the
            // next character ends the loop.
            if (count >= kMaxTextCharacters) break;  // nothing more is kept, not even a line feed
            if (b != '\n') ++count;
        }
        t.bytes.push_back(static_cast<char>(b));
    }
    t.cut = count >= kMaxTextCharacters;
    return t;
}

// Reads until end of file instead of relying on the reported size, so pipes work and a file that
// grows meanwhile is read to its end. The size serves only as a reservation.
Result<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& file) {
    auto f = openForReading(file);
    if (!f) return f.failure();
    std::vector<uint8_t> bytes;
    if (f->isRegular()) bytes.reserve(static_cast<std::size_t>(f->info.st_size));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(f->fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            // Saved at once, since building the message could change errno.
            const int errnum = errno;
            if (errnum == EINTR) continue;
            return Error(ErrorKind::Failed, file.string() + ": read failed (" + std::strerror(errnum) + ")",
                         errnum);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

Result<LoadedText> loadTextWatermarkFile(const std::filesystem::path& file) {
    auto bytes = readWholeFile(file);
    if (!bytes) return bytes.failure();
    return loadTextWatermark(*bytes);
}

std::vector<int> payloadBits(const std::vector<uint8_t>& payload) {
    const std::vector<std::uint8_t> bits = bitsOf(payload);
    return {bits.begin(), bits.end()};
}

namespace {

// What a file written here looked like when it was written.
struct WrittenStamp {
    // Device and inode say which file it is; size and modification time say whether it has changed
    // since. Equality needs all four, so a file edited by someone else no longer counts as ours.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const WrittenStamp&) const = default;
};

std::mutex writtenMutex;
std::vector<WrittenStamp> writtenFiles;  // guarded by writtenMutex

// The entry itself, not what a link leads to: a link is never one of ours.
std::optional<WrittenStamp> stampOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return WrittenStamp{st.st_dev, st.st_ino, st.st_size,
                        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// Any other failure to look is left to the write, which then says what it is.
bool entryExists(const std::filesystem::path& file) {
    // lstat, so that a link leading nowhere still counts as a taken name.
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0;
}

Error writeError(const std::filesystem::path& file, const std::string& what, int errnum) {
    return Error(ErrorKind::Output, file.string() + ": " + what + " (" + std::strerror(errnum) + ")", errnum);
}

// Writes `bytes` as the new file `target`: whole or not at all, and never over an entry that is there or
// appears meanwhile. An unnamed file gets its name by linkat, which fails on an existing name; without
// O_TMPFILE the name is taken at once with O_EXCL and removed again if the write fails. EEXIST in the
// error's code when the name is taken.
Status writeNewFile(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
    // A bare file name has an empty parent path, which open would refuse; it means the current
    // folder.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // O_TMPFILE takes the folder and makes a file without a name, so nothing is left behind if the
    // process dies midway. Not every file system supports it, hence the fallback.
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    const bool anonymous = fd.get() >= 0;
    if (!anonymous) {
        fd = UniqueFd(::open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
        if (fd.get() < 0)
            return writeError(target, errno == EEXIST ? "already exists" : "cannot create the file", errno);
    }
    // The data is synced before the unnamed file gets its name, so the name never appears on a
    // half-written file.
    if (!pwriteAll(fd.get(), bytes.data(), bytes.size(), 0) || ::fsync(fd.get()) != 0) {
        // Kept before unlink, which may overwrite errno. Only the named fallback needs the
        // removal: an unnamed file vanishes when its descriptor closes.
        const int errnum = errno;
        if (!anonymous) ::unlink(target.c_str());
        return writeError(target, "write failed", errnum);
    }
    if (anonymous) {
        // An open descriptor can be linked through its /proc entry. That entry is a symbolic link,
        // so without AT_SYMLINK_FOLLOW linkat would try to link the /proc entry itself.
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return writeError(target, errno == EEXIST ? "already exists" : "cannot create the file", errno);
    }
    return {};
}

}  // namespace

// Compares the file as it is now with the stamps taken after writing, so a changed or replaced
// file gives false, as does a missing one, a folder or a link.
bool writtenByThisRun(const std::filesystem::path& file) {
    const auto stamp = stampOf(file);
    if (!stamp) return false;
    std::lock_guard lock(writtenMutex);
    return std::find(writtenFiles.begin(), writtenFiles.end(), *stamp) != writtenFiles.end();
}

// To be called after the last change to the file: a stamp taken earlier would not match later, and
// our own file would be taken for a foreign one.
void noteWrittenByThisRun(const std::filesystem::path& file) {
    const auto found = stampOf(file);
    if (!found) return;
    const WrittenStamp stamp = *found;
    std::lock_guard lock(writtenMutex);
    // An older stamp of the same file is stale now.
    for (WrittenStamp& w : writtenFiles) {
        // Matched by identity alone, because size and time are just what a rewrite changes. Each
        // file therefore has one stamp at most.
        if (w.dev == stamp.dev && w.ino == stamp.ino) {
            w = stamp;
            return;
        }
    }
    writtenFiles.push_back(stamp);
}

// Also true for a folder or a link at that name, since neither ever carries a stamp.
bool replacesForeignFile(const std::filesystem::path& file) {
    return entryExists(file) && !writtenByThisRun(file);
}

// Tries to create the file first; only if the name is taken does it ask whose file that is. Ours,
// or any with `replace` allowing it, is replaced atomically; a foreign one stays and the call
// fails, unless it already holds the same bytes.
Status writeWatermarkTxt(const std::string& bytes, const std::filesystem::path& file,
                         ReplaceForeign replace) {
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!entryExists(file)) {
        Status s = writeNewFile(file, data);
        // Taken meanwhile: someone else's file, refused below like any other.
        if (!s && s.failure().code != EEXIST) return s;
        if (s) {
            noteWrittenByThisRun(file);
            return s;
        }
    }
    // Stands before the question of replacing, so a folder is refused even when foreign files may
    // be replaced. symlink_status does not follow links, so a link to a folder is not caught here.
    if (std::error_code ec; std::filesystem::is_directory(std::filesystem::symlink_status(file, ec)))
        return Error(ErrorKind::Output, file.string() + ": is a folder, not a file", EISDIR);
    if (replace == ReplaceForeign::no && !writtenByThisRun(file)) {
        // The user's own copy of this very text is as good as ours.
        if (stampOf(file)) {
            // Reached only for a regular file, so a pipe of that name is not opened and waited on.
            // The equal copy is not stamped: it stays the user's, and a later write of another
            // text is refused.
            if (auto held = readWholeFile(file);
                held && std::equal(held->begin(), held->end(), data.begin(), data.end()))
                return {};
        }
        return Error(ErrorKind::Output,
                     file.string() +
                         ": a file of that name is already there and was not written by this run; "
                         "left as it is",
                     EEXIST);
    }
    if (Status s = writeFileAtomically(file, data); !s) {
        Error e = s.failure();
        // Whatever kind the atomic write reports, the caller gets an output error, with the
        // message and code kept.
        e.kind = ErrorKind::Output;
        return e;
    }
    noteWrittenByThisRun(file);
    return {};
}

Result<std::filesystem::path> writeExtractedImage(std::span<const uint8_t> bytes,
                                                  const std::filesystem::path& folder) {
    // Far more than any folder holds; only a file system that answers EEXIST to everything gets there.
    constexpr int kMostNumbers = 1000000;
    for (int n = 1; n <= kMostNumbers; ++n) {
        const std::filesystem::path file = folder / ("watermark" + std::to_string(n) + ".gif");
        // Spares writing the whole image for a name known to be taken. With watermark1.gif and
        // watermark3.gif present, the result is watermark2.gif.
        if (entryExists(file)) continue;
        Status s = writeNewFile(file, bytes);
        if (s) {
            noteWrittenByThisRun(file);
            return file;
        }
        // A name taken between the look and the write leads to the next number; any other failure
        // would recur at each number, so it ends the search.
        if (s.failure().code != EEXIST) return s.failure();
    }
    return Error(ErrorKind::Output, (folder / "watermarkN.gif").string() + ": no free number", EEXIST);
}

std::string extensionOf(const std::string& name) {
    // A name without a dot comes back whole, and only the last dot counts: "a.b.gif" gives "gif".
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

WatermarkKind watermarkKindOf(const std::filesystem::path& file) {
    return extensionOf(file.filename().string()) == "txt" ? WatermarkKind::text : WatermarkKind::image;
}

// Judges the name alone, in any letter case; the file is neither opened nor required to exist.
Status checkWatermarkName(const std::filesystem::path& file) {
    const std::string ext = asciiLower(extensionOf(file.filename().string()));
    if (ext == "txt" || ext == "gif") return Status::success();
    return fail(ErrorKind::Input, file.string() + ": a watermark is a .txt or a .gif file");
}

// The size limit applies to the file as it lies on disk, before a text is cut. A text too large
// for the cover is thus refused even if its cut form would fit.
Result<Payload> loadPayload(const std::filesystem::path& watermark, std::int64_t coverFileSize) {
    Payload p;
    p.kind = watermarkKindOf(watermark);
    p.capacity = watermarkCapacity(coverFileSize);
    const auto tooLarge = [&](std::uintmax_t size) {
        return fail(ErrorKind::Watermark, watermark.string() + ": the watermark (" + std::to_string(size) +
                                              " bytes) is larger than the cover can take (" +
                                              std::to_string(p.capacity) + " bytes, its file size / 400)");
    };
    std::error_code ec;
    // A plain file is measured before it is read, so a huge one is refused without loading it.
    if (const auto size = std::filesystem::file_size(watermark, ec);
        !ec && !fitsCapacity(static_cast<std::int64_t>(size), coverFileSize))
        return tooLarge(size);
    auto bytes = readWholeFile(watermark);
    if (!bytes) return Error(ErrorKind::Input, bytes.error(), bytes.failure().code);
    // Taken before the bytes are moved or cut, so fileSize remains the size on disk while the
    // payload's bytes may be fewer.
    p.fileSize = static_cast<std::int64_t>(bytes->size());
    // Not a plain file (a pipe): measured once read.
    if (!fitsCapacity(p.fileSize, coverFileSize)) return tooLarge(bytes->size());
    if (bytes->empty())
        return fail(ErrorKind::Watermark, watermark.string() + ": the watermark file is empty");
    if (p.kind == WatermarkKind::text) {
        LoadedText text = loadTextWatermark(*bytes);
        p.bytes.assign(text.bytes.begin(), text.bytes.end());
        p.cut = text.cut;
    } else {
        p.bytes = std::move(*bytes);
    }
    return p;
}

std::filesystem::path markedFileName(const std::filesystem::path& chosen) {
    // "song" becomes "song.mp3"; a name that already ends in .mp3 stays as it is.
    std::string name = chosen.string();
    if (!name.ends_with(".mp3")) name += ".mp3";
    return name;
}

std::filesystem::path markedOutputName(const std::filesystem::path& chosen) {
    // Only names that saveFormatOf takes for MP3 get the suffix; for the other formats the chosen
    // name is kept to the letter.
    if (saveFormatOf(chosen) != SaveFormat::Mp3) return chosen;
    return markedFileName(chosen);
}

std::filesystem::path companionOf(const std::filesystem::path& markedMp3) {
    return ManipulasiMP3::companionPath(markedMp3.string());
}

// A save here writes two files, the MP3 and its companion, so both are held against the cover. The
// last check protects the companion that belongs to the cover when the cover is itself a marked
// file.
Status checkNotOverCover(const std::filesystem::path& marked, const std::filesystem::path& cover) {
    const auto companion = companionOf(marked);
    if (sameFile(marked, cover) || sameFile(companion, cover))
        return fail(ErrorKind::Output, marked.string() + ": would replace the cover MP3 " + cover.string() +
                                           ", which the extraction needs; choose another name");
    if (sameFile(companion, companionOf(cover)))
        return fail(ErrorKind::Output,
                    marked.string() + ": its companion " + companion.string() +
                        " would replace the cover's own companion WAVE file; choose another name");
    return {};
}

// The check for a marking without a companion file: only the marked file itself can hit the cover.
Status checkMarkedNotCover(const std::filesystem::path& marked, const std::filesystem::path& cover) {
    if (sameFile(marked, cover))
        return fail(ErrorKind::Output, marked.string() + ": would replace the cover " + cover.string() +
                                           ", which the extraction needs; choose another name");
    return {};
}

// Reads each lead byte for the sequence length, then gathers the code point from the continuation
// bytes. E2 82 AC gives 2, then 0x82, then 0x20AC. Empty input is valid.
bool isValidUtf8(std::span<const uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t b = bytes[i];
        std::size_t len = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 are left out because they could only start overlong forms, and F5 upwards
        // because they would pass U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else
            return false;
        // A sequence broken off by the end of the data is invalid; the check also keeps the loop
        // below within the span.
        if (i + len > bytes.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Valid UTF-8 passes unchanged. Otherwise each byte is read as the code point of the same number,
// as in Latin-1, so any input gives valid UTF-8.
std::string textAsUtf8(std::span<const uint8_t> bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes.begin(), bytes.end());
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // Code points from 0x80 to 0xFF take two bytes: E9 becomes C3 (C0 | 3) and A9 (80 |
            // 29).
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Works without a cover, so no capacity is checked here; an empty file is refused as in
// loadPayload.
Result<TypedPayload> typedPayloadFromFile(const std::filesystem::path& file) {
    auto bytes = readWholeFile(file);
    if (!bytes) return fail(ErrorKind::Input, bytes.error());
    if (bytes->empty()) return fail(ErrorKind::Watermark, file.string() + ": the watermark file is empty");
    TypedPayload p;
    if (watermarkKindOf(file) == WatermarkKind::text) {
        const LoadedText text = loadTextWatermark(*bytes);
        p.type = PayloadType::Text;
        p.bytes.assign(text.bytes.begin(), text.bytes.end());
    } else {
        p.type = PayloadType::Gif;
        p.bytes = std::move(*bytes);
    }
    return p;
}

}  // namespace sonavell
