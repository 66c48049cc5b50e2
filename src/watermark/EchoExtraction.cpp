#include "watermark/EchoExtraction.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <ostream>
#include <sstream>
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
    if (!opened) return opened.failure();

    std::int64_t bytes = 0;
    if (opened->isRegular()) {
        bytes = static_cast<std::int64_t>(opened->info.st_size);
    } else {
        // Not a plain file (a pipe, a device): count what can be read.
        auto all = readWholeFile(file);
        if (!all) return all.failure();
        bytes = static_cast<std::int64_t>(all->size());
    }
    // A text is counted in ISO-8859-1, one byte per character, so both kinds come to 8 bits per file byte.
    if (bytes > std::numeric_limits<std::int64_t>::max() / 8) return fail(file.string() + ": too large");
    w.bits = 8 * bytes;
    return w;
}

namespace {

// The first position in [from, end) where the streams differ, or `end`.
std::size_t nextDifference(std::span<const int8_t> W, std::span<const int8_t> O, std::size_t from,
                           std::size_t end) {
    constexpr std::size_t kBlock = 256;
    for (std::size_t i = from; i < end;) {
        const std::size_t len = std::min(kBlock, end - i);
        if (std::memcmp(W.data() + i, O.data() + i, len) != 0) {
            while (W[i] == O[i]) ++i;
            return i;
        }
        i += len;
    }
    return end;
}

// The mark as the first-gap rule finds it: the distance from s to the next difference, or between
// consecutive differences, until one is 50 or less. Kept so that every result it gets right stays the same.
Result<std::size_t> firstGapMark(std::span<const int8_t> W, std::span<const int8_t> O, std::size_t s) {
    const std::size_t lw = W.size();
    const std::size_t lo = O.size();
    if (lw <= s) return std::size_t{0};
    const std::size_t end = std::min(lw, lo);
    bool foundDifference = false;
    for (std::size_t k = s;;) {
        const std::size_t j = nextDifference(W, O, k + 1, end);
        if (j >= end) {
            if (!foundDifference) {
                return fail("the marked audio does not differ from the original after byte " + std::to_string(s) +
                            ": no echo found");
            }
            return fail("no two differences between the marked and the original audio lie within " +
                        std::to_string(kMaxMark) + " bytes of each other: no echo found");
        }
        foundDifference = true;
        if (j - k <= static_cast<std::size_t>(kMaxMark)) return j - k;
        k = j;
    }
}

// Whether the embedding with delay d and one of `alphas`, spending at most n bits, writes on the lattice
// s + m·d up to `last` exactly what W holds there, given the original bytes. The caller has made sure that
// no difference lies off the lattice.
bool explains(std::span<const int8_t> W, std::span<const int8_t> O, std::size_t s, std::size_t d, std::size_t last,
              std::int64_t n, std::span<const double> alphas) {
    for (const double alpha : alphas) {
        bool all = true;
        std::int64_t used = 0;
        for (std::size_t p = s; all && p + d <= last; p += d) {
            const std::size_t q = p + d;
            if (O[p] == 0) {
                all = W[q] == O[q];  // the walk skips p: nothing is written at q
            } else {
                all = ++used <= n && (W[q] == echoByte(O[p], 0, alpha) || W[q] == echoByte(O[p], 1, alpha));
            }
        }
        if (all) return true;
    }
    return false;
}

std::string listOf(std::span<const int> values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += i + 1 == values.size() ? " or " : ", ";
        out += std::to_string(values[i]);
    }
    return out;
}

std::string listOf(std::span<const double> values) {
    std::ostringstream out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out << (i + 1 == values.size() ? " or " : ", ");
        out << values[i];
    }
    return out.str();
}

}  // namespace

Result<Detection> Ekstraksi(std::span<const int8_t> W, std::span<const int8_t> O, std::int64_t n,
                            double sampleRate, std::span<const double> alphas, std::ostream* log) {
    if (n < 0) return fail("the number of watermark bits is negative (" + str(n) + ")");
    const std::size_t lw = W.size();
    const std::size_t lo = O.size();

    std::size_t s = 0;
    while (s < lo && O[s] == 0) ++s;
    if (s == lo) return fail("the original audio has no non-zero byte, so there is no start position");

    if (n == 0) {
        // Nothing to read, so nothing to check the mark against.
        auto m = firstGapMark(W, O, s);
        if (!m) return m.failure();
        if (log) *log << "Mark = " << *m << std::endl;
        Detection det;
        det.mark = static_cast<int>(*m);
        return det;
    }
    if (lw <= s) {
        return fail("the marked audio (" + std::to_string(lw) + " bytes) ends before the first non-zero byte of " +
                    "the original (byte " + std::to_string(s) + ")");
    }

    // The mark is not read off the first gap alone: a lattice point whose original byte is 0 is skipped,
    // and an echo can write the value already there, so the first gap can be a multiple of the delay.
    // Instead a delay is taken only when the embedding, replayed on the original bytes, explains every
    // difference.
    const std::size_t end = std::min(lw, lo);
    if (const std::size_t early = nextDifference(W, O, 0, std::min(s + 1, end)); early < std::min(s + 1, end)) {
        return fail("the marked audio differs from the original at byte " + std::to_string(early) +
                    ", at or before byte " + std::to_string(s) + " where the original's sound starts; the " +
                    "embedding never changes those bytes, so the marked audio is not this original with an echo: " +
                    "no watermark found");
    }
    const std::vector<int> delays = sliderDelays(sampleRate);
    if (delays.empty()) {
        std::ostringstream rate;
        rate << sampleRate;
        return fail("the original's sample rate (" + rate.str() + " Hz) gives no echo delay of a byte or more");
    }
    std::vector<char> onLattice(delays.size(), 1);
    std::size_t alive = delays.size();
    std::size_t prev = s;       // for the first-gap mark
    std::size_t firstGap = 0;   // 0 while not found
    std::size_t first = end;
    std::size_t last = 0;
    std::size_t count = 0;
    for (std::size_t i = nextDifference(W, O, s + 1, end); i < end && alive > 0;
         i = nextDifference(W, O, i + 1, end)) {
        if (first == end) first = i;
        last = i;
        ++count;
        if (firstGap == 0) {
            if (i - prev <= static_cast<std::size_t>(kMaxMark)) firstGap = i - prev;
            prev = i;
        }
        for (std::size_t k = 0; k < delays.size(); ++k) {
            if (onLattice[k] && (i - s) % static_cast<std::size_t>(delays[k]) != 0) {
                onLattice[k] = 0;
                --alive;
            }
        }
    }
    if (count == 0) {
        return fail("the marked audio does not differ from the original after byte " + std::to_string(s) +
                    ": no echo found");
    }
    std::vector<int> explaining;
    for (std::size_t k = 0; k < delays.size(); ++k) {
        if (onLattice[k] && explains(W, O, s, static_cast<std::size_t>(delays[k]), last, n, alphas))
            explaining.push_back(delays[k]);
    }
    const bool keepFirstGap =
        std::find(explaining.begin(), explaining.end(), static_cast<int>(firstGap)) != explaining.end();
    if (!keepFirstGap && explaining.size() != 1) {
        if (explaining.empty()) {
            std::ostringstream rate;
            rate << sampleRate;
            return fail("the differences between the marked and the original audio (from byte " +
                        std::to_string(first) + ") are not an echo that the embedding writes at " + rate.str() +
                        " Hz (a delay of " + listOf(delays) + " bytes, amplitude " + listOf(alphas) + ", " +
                        str(n) + " bits): no watermark found");
        }
        return fail("the differences between the marked and the original audio fit the echo of more than one " +
                    std::string("delay (") + listOf(explaining) + " bytes), so the bits cannot be read without " +
                    "guessing: no watermark read");
    }
    const std::size_t mark = keepFirstGap ? firstGap : static_cast<std::size_t>(explaining.front());
    if (log) *log << "Mark = " << mark << std::endl;

    Detection det;
    det.mark = static_cast<int>(mark);

    // Checked before the bit array is allocated: each bit needs a position s + m·i below both lengths.
    const std::size_t firstPos = s + mark;
    const std::size_t inMarked = lw > firstPos ? (lw - firstPos - 1) / mark + 1 : 0;
    const std::size_t inOriginal = (lo - s - 1) / mark + 1;
    const std::size_t positions = std::min(inMarked, inOriginal);
    if (static_cast<std::uint64_t>(n) > positions) {
        return fail("the watermark has " + str(n) + " bits but the audio holds at most " +
                    std::to_string(positions) + " with an echo of " + std::to_string(mark) + " bytes");
    }

    det.bits.assign(static_cast<std::size_t>(n), 0);
    std::size_t p = firstPos;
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
