/*
 * Reads watermark bytes from disk, limits text to a counted length, unpacks payloads into bits and
 * writes text back out. A text file goes through readWholeFile and then loadTextWatermark, with
 * read errors passed on unchanged. The functions share no state, so no call order is needed.
 */
#include "Util/WatermarkPayload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/AtomicFile.h"
#include "base/FileHandle.h"

namespace sonavell {

namespace {


}  // namespace

LoadedText loadTextWatermark(const std::vector<uint8_t>& fileBytes) {
    LoadedText t;
    t.latin1.reserve(std::min<std::size_t>(fileBytes.size(), 2 * kMaxTextCharacters));
    int count = 0;
    for (const uint8_t b : fileBytes) {
        if (count < kMaxTextCharacters) t.latin1.push_back(static_cast<char>(b));
        // Line feeds are kept but not counted, so "a\nb" stores three bytes and counts two.
        if (b != '\n') ++count;
        if (count >= kMaxTextCharacters) break;  // nothing more is kept, not even a line feed
    }
    // Exactly 10000 counted characters also set this, even when no byte was left out.
    t.cut = count >= kMaxTextCharacters;
    return t;
}

Result<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& file) {
    auto f = openForReading(file);
    if (!f) return Error{f.error()};
    std::vector<uint8_t> bytes;
    // The size is only a reservation; the loop below reads until end of file, whatever the size
    // said.
    if (f->isRegular()) bytes.reserve(static_cast<std::size_t>(f->info.st_size));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(f->fd.get(), chunk, sizeof chunk);
        if (n < 0) {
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
    if (!bytes) return Error{bytes.error()};
    return loadTextWatermark(*bytes);
}

std::vector<int> payloadBits(const std::vector<uint8_t>& payload) {
    std::vector<int> bits;
    bits.reserve(8 * payload.size());
    for (const uint8_t b : payload) {
        // 0xA1 gives 1,0,1,0,0,0,0,1.
        for (int j = 7; j >= 0; --j) bits.push_back((b >> j) & 1);
    }
    return bits;
}

Status writeWatermarkTxt(const std::string& latin1, const std::filesystem::path& file) {
    return writeFileAtomically(
        file, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(latin1.data()), latin1.size()));
}

// "a.tar.gz" gives "gz", "a." an empty string; folder separators are not considered.
std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace sonavell
