#include "watermark/EchoExtraction.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "Util/WatermarkPayload.h"
#include "base/FileHandle.h"

namespace sonavell {

namespace {

std::string str(std::int64_t v) { return std::to_string(v); }

}  // namespace

Result<WMLength> getWMLength(const std::filesystem::path& file) {
    WMLength w;
    w.ext = extensionOf(file.filename().string());

    auto opened = openForReading(file);
    if (!opened) return Error{opened.error()};

    std::int64_t bytes = 0;
    if (opened->isRegular()) {
        bytes = static_cast<std::int64_t>(opened->info.st_size);
    } else {
        // Not a plain file (a pipe, a device): count what can be read.
        auto all = readWholeFile(file);
        if (!all) return Error{all.error()};
        bytes = static_cast<std::int64_t>(all->size());
    }
    // A text is counted in ISO-8859-1, one byte per character, so both kinds come to 8 bits per file byte.
    if (bytes > std::numeric_limits<std::int64_t>::max() / 8) return fail(file.string() + ": too large");
    w.bits = 8 * bytes;
    return w;
}

Result<Detection> Ekstraksi(std::span<const int8_t> W, std::span<const int8_t> O, std::int64_t n,
                            std::ostream* log) {
    if (n < 0) return fail("the number of watermark bits is negative (" + str(n) + ")");
    const std::size_t lw = W.size();
    const std::size_t lo = O.size();

    std::size_t s = 0;
    while (s < lo && O[s] == 0) ++s;
    if (s == lo) return fail("the original audio has no non-zero byte, so there is no start position");

    std::size_t mark = 0;
    if (lw > s) {
        std::size_t k = s;
        bool foundDifference = false;
        for (;;) {
            std::size_t j = k + 1;
            while (j < lw && j < lo && O[j] == W[j]) ++j;
            if (j >= lw || j >= lo) {
                if (!foundDifference) {
                    return fail("the marked audio does not differ from the original after byte " +
                                std::to_string(s) + ": no echo found");
                }
                return fail("no two differences between the marked and the original audio lie within " +
                            std::to_string(kMaxMark) + " bytes of each other: no echo found");
            }
            foundDifference = true;
            if (j - k > static_cast<std::size_t>(kMaxMark)) {
                k = j;
                continue;
            }
            mark = j - k;
            break;
        }
    }
    if (log) *log << "Mark = " << mark << std::endl;

    Detection det;
    det.mark = static_cast<int>(mark);
    if (n == 0) return det;
    if (mark == 0) {
        return fail("the marked audio (" + std::to_string(lw) + " bytes) ends before the first non-zero byte of " +
                    "the original (byte " + std::to_string(s) + ")");
    }

    // Checked before the bit array is allocated: each bit needs a position s + m·i below both lengths.
    const std::size_t first = s + mark;
    const std::size_t inMarked = lw > first ? (lw - first - 1) / mark + 1 : 0;
    const std::size_t inOriginal = (lo - s - 1) / mark + 1;
    const std::size_t positions = std::min(inMarked, inOriginal);
    if (static_cast<std::uint64_t>(n) > positions) {
        return fail("the watermark has " + str(n) + " bits but the audio holds at most " +
                    std::to_string(positions) + " with an echo of " + std::to_string(mark) + " bytes");
    }

    det.bits.assign(static_cast<std::size_t>(n), 0);
    std::size_t p = first;
    for (std::size_t i = 0; i < det.bits.size();) {
        if (p - mark >= lo || p >= lw) {
            return fail("reading bit " + std::to_string(i + 1) + " of " + str(n) + " goes past the end of the " +
                        (p - mark >= lo ? "original" : "marked") + " audio");
        }
        const int a = O[p - mark];
        if (a != 0) {
            const int b = W[p];
            det.bits[i] = (b != 0 && (b < 0) != (a < 0)) ? 1 : 0;
            ++i;
        }
        p += mark;
    }
    return det;
}

}  // namespace sonavell
