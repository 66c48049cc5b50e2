/*
 * Turns watermark files into the bytes and bits to embed, and checks the names and paths an
 * embedding uses. loadPayload is the main path: it tests the file against the cover's capacity,
 * reads it whole, and limits a text to the permitted number of characters while an image passes
 * unchanged. The path helpers derive the marked file's name and refuse outputs that would replace
 * the cover. The UTF-8 check decides both how a text is counted and how it is converted for
 * display.
 */
#include "watermark/WatermarkPayload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Util/ManipulasiMP3.h"
#include "base/AtomicFile.h"
#include "base/FileHandle.h"
#include "base/Numeric.h"

namespace sonavell {

LoadedText loadTextWatermark(const std::vector<uint8_t>& fileBytes) {
    LoadedText t;
    // A UTF-8 character takes at most four bytes. Line feeds are kept but not counted, so a text
    // with many of them can outgrow this reserve.
    t.bytes.reserve(std::min<std::size_t>(fileBytes.size(), 4 * kMaxTextCharacters));
    // A UTF-8 file is counted by code points and cut between them, never inside one; any other file is one
    // character per byte.
    const bool utf8 = isValidUtf8(fileBytes);
    int count = 0;
    for (const uint8_t b : fileBytes) {
        // In UTF-8 the bytes C3 A9 count once, as A9 continues C3; in any other file they count as
        // two characters. Continuation bytes skip the limit test, so the last character kept is
        // complete.
        const bool continuation = utf8 && (b & 0xC0) == 0x80;
        if (!continuation) {
            if (count >= kMaxTextCharacters) break;  // nothing more is kept, not even a line feed
            if (b != '\n') ++count;
        }
        t.bytes.push_back(static_cast<char>(b));
    }
    t.cut = count >= kMaxTextCharacters;
    return t;
}

// Reads until end of file. The reported size only sets the reserve, so pipes and files that change
// length meanwhile are read as well.
Result<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& file) {
    auto f = openForReading(file);
    if (!f) return f.failure();
    std::vector<uint8_t> bytes;
    if (f->isRegular()) bytes.reserve(static_cast<std::size_t>(f->info.st_size));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(f->fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; nothing is lost by trying
            // again.
            if (errno == EINTR) continue;
            return fail(file.string() + ": read failed (" + std::strerror(errno) + ")");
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

// Highest bit first: 0x41 becomes 0 1 0 0 0 0 0 1. Extraction must pack bits in the same order to
// get the bytes back.
std::vector<int> payloadBits(const std::vector<uint8_t>& payload) {
    std::vector<int> bits;
    bits.reserve(8 * payload.size());
    for (const uint8_t b : payload) {
        for (int j = 7; j >= 0; --j) bits.push_back((b >> j) & 1);
    }
    return bits;
}

// The bytes are handed on as they are, with no conversion to UTF-8.
Status writeWatermarkTxt(const std::string& latin1, const std::filesystem::path& file) {
    return writeFileAtomically(
        file, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(latin1.data()), latin1.size()));
}

// Takes what follows the last dot: "a.b.txt" gives "txt". A name without a dot is returned whole,
// so a file called just "txt" has the extension "txt", and a trailing dot gives an empty one.
std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The comparison is case-sensitive: only a lowercase "txt" means text, and every other extension
// means image.
WatermarkKind watermarkKindOf(const std::filesystem::path& file) {
    return extensionOf(file.filename().string()) == "txt" ? WatermarkKind::text : WatermarkKind::image;
}

Status checkWatermarkName(const std::filesystem::path& file) {
    const std::string ext = asciiLower(extensionOf(file.filename().string()));
    if (ext == "txt" || ext == "gif") return Status::success();
    return fail(ErrorKind::Input, file.string() + ": a watermark is a .txt or a .gif file");
}

Result<Payload> loadPayload(const std::filesystem::path& watermark, std::int64_t coverFileSize) {
    Payload p;
    p.kind = watermarkKindOf(watermark);
    // Set before the lambda below, which quotes it in the message.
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
    // The message is kept, but the kind becomes Input whatever the reader gave.
    if (!bytes) return fail(ErrorKind::Input, bytes.error());
    // The size of the file itself. Capacity is tested against it, not against the possibly shorter
    // text kept below.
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
    std::string name = chosen.string();
    // The test is case-sensitive, so "song" and "song.MP3" both get ".mp3" appended, while
    // "song.mp3" stays.
    if (!name.ends_with(".mp3")) name += ".mp3";
    return name;
}

std::filesystem::path markedOutputName(const std::filesystem::path& chosen) {
    if (saveFormatOf(chosen) != SaveFormat::Mp3) return chosen;
    return markedFileName(chosen);
}

std::filesystem::path companionOf(const std::filesystem::path& markedMp3) {
    return ManipulasiMP3::companionPath(markedMp3.string());
}

// Embedding writes the marked MP3 and a companion beside it, so both targets are compared with the
// cover, and the companion also with the cover's own.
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

// Looks at the marked file alone, with no companion paths involved.
Status checkMarkedNotCover(const std::filesystem::path& marked, const std::filesystem::path& cover) {
    if (sameFile(marked, cover))
        return fail(ErrorKind::Output, marked.string() + ": would replace the cover " + cover.string() +
                                           ", which the extraction needs; choose another name");
    return {};
}

// Decodes each sequence to its code point and checks the range. E2 82 AC gives 2, then 130, then
// 8364 (U+20AC), which is valid for three bytes. Empty input is valid.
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
        // C0 and C1 could only start overlong forms, so two-byte sequences begin at C2. Those two,
        // stray continuation bytes and anything above F4 end in the final else.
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
        // A sequence cut off by the end of the input is invalid; this also keeps the loop below in
        // bounds.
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

// Bytes that are not valid UTF-8 are taken as Latin-1, where each byte value is its code point.
// Text that happens to be valid UTF-8 is returned unchanged.
std::string textAsUtf8(std::span<const uint8_t> bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes.begin(), bytes.end());
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // Code points 80 to FF need two bytes: E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}  // namespace sonavell
