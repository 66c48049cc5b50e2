#include "watermark/echo/EchoExtraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>

#include "base/FileHandle.h"
#include "watermark/shared/WatermarkPayload.h"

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

// The first index in [from, end) where the two pieces differ, or `end`.
std::size_t nextDifference(const int8_t* w, const int8_t* o, std::size_t from, std::size_t end) {
    constexpr std::size_t kBlock = 256;
    for (std::size_t i = from; i < end;) {
        const std::size_t len = std::min(kBlock, end - i);
        if (std::memcmp(w + i, o + i, len) != 0) {
            while (w[i] == o[i]) ++i;
            return i;
        }
        i += len;
    }
    return end;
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

// The rule. A difference at or before the start position s (the original's first non-zero byte) is no echo.
// The mark is not read off the first gap alone: a lattice point whose original byte is 0 is skipped, and an
// echo can write the value already there, so the first gap can be a multiple of the delay. Instead a delay d
// of the slider is taken only when every difference after s lies on s + m·d and, for one alpha, every lattice
// point up to the last difference holds what the embedding writes there, spending at most n bits. The first-
// gap mark is kept when it is such a delay, so results it got right stay the same.
//
// Streaming: each delay's lattice is walked as the bytes arrive, with one flag per alpha for "every point so
// far holds the echo". The last difference is known only at the end, so the flags are also kept as they stood
// at the latest difference: that is the answer when no difference follows. The bits are read on every
// lattice at once; the one chosen at the end is the result.
EchoDetector::EchoDetector(std::int64_t n, double sampleRate, std::span<const double> alphas)
    : n_(n), rate_(sampleRate), alphas_(alphas.begin(), alphas.end()) {
    if (n_ <= 0) return;  // no bits: only the first-gap mark is searched
    delays_ = sliderDelays(sampleRate);
    for (const double alpha : alphas_) {
        std::array<int8_t, 256> e0{}, e1{};
        for (int r = -128; r < 128; ++r) {
            if (r == 0) continue;
            e0[static_cast<std::size_t>(r + 128)] = echoByte(r, 0, alpha);
            e1[static_cast<std::size_t>(r + 128)] = echoByte(r, 1, alpha);
        }
        echo0_.push_back(e0);
        echo1_.push_back(e1);
    }
    for (const int d : delays_) {
        Candidate c;
        c.d = static_cast<std::size_t>(d);
        c.running.assign(alphas_.size(), 1);
        c.atLast.assign(alphas_.size(), 0);
        cands_.push_back(std::move(c));
    }
}

void EchoDetector::feed(std::span<const int8_t> marked, std::span<const int8_t> original) {
    lw_ += marked.size();
    lo_ += original.size();
    if (n_ < 0) return;
    // Catch up with what the other stream has waiting.
    if (!aheadW_.empty()) {
        const std::size_t k = std::min(aheadW_.size(), original.size());
        common(std::span<const int8_t>(aheadW_).first(k), original.first(k));
        aheadW_.erase(aheadW_.begin(), aheadW_.begin() + static_cast<std::ptrdiff_t>(k));
        original = original.subspan(k);
    }
    if (!aheadO_.empty()) {
        const std::size_t k = std::min(aheadO_.size(), marked.size());
        common(marked.first(k), std::span<const int8_t>(aheadO_).first(k));
        aheadO_.erase(aheadO_.begin(), aheadO_.begin() + static_cast<std::ptrdiff_t>(k));
        marked = marked.subspan(k);
    }
    if (!aheadW_.empty()) {
        aheadW_.insert(aheadW_.end(), marked.begin(), marked.end());
        return;
    }
    if (!aheadO_.empty()) {
        aheadO_.insert(aheadO_.end(), original.begin(), original.end());
        return;
    }
    const std::size_t k = std::min(marked.size(), original.size());
    common(marked.first(k), original.first(k));
    aheadW_.insert(aheadW_.end(), marked.begin() + static_cast<std::ptrdiff_t>(k), marked.end());
    aheadO_.insert(aheadO_.end(), original.begin() + static_cast<std::ptrdiff_t>(k), original.end());
}

int8_t EchoDetector::originalAt(std::size_t pos, std::span<const int8_t> o, std::size_t base) const {
    if (pos >= base) return o[pos - base];
    return history_[history_.size() - (base - pos)];
}

void EchoDetector::keepHistory(std::span<const int8_t> o) {
    const std::size_t keep = delays_.empty() ? 0 : static_cast<std::size_t>(delays_.back());
    if (keep == 0) return;
    if (o.size() >= keep) {
        history_.assign(o.end() - static_cast<std::ptrdiff_t>(keep), o.end());
        return;
    }
    history_.insert(history_.end(), o.begin(), o.end());
    if (history_.size() > keep)
        history_.erase(history_.begin(),
                       history_.begin() + static_cast<std::ptrdiff_t>(history_.size() - keep));
}

void EchoDetector::difference(std::size_t i) {
    if (!anyDifference_) {
        anyDifference_ = true;
        firstDifference_ = i;
    }
    if (!started_ || i <= s_) return;
    if (count_++ == 0) first_ = i;
    if (firstGap_ == 0) {
        if (i - prev_ <= static_cast<std::size_t>(kMaxMark)) firstGap_ = i - prev_;
        prev_ = i;
    }
    for (Candidate& c : cands_) {
        if (c.onLattice && (i - s_) % c.d != 0) c.onLattice = false;
    }
}

// Positions [done_, done_ + w.size()) of both streams.
void EchoDetector::common(std::span<const int8_t> w, std::span<const int8_t> o) {
    const std::size_t base = done_;
    const std::size_t len = o.size();
    if (!started_) {
        std::size_t i = 0;
        while (i < len && o[i] == 0) ++i;
        if (i < len) {
            started_ = true;
            s_ = base + i;
            prev_ = s_;
            for (Candidate& c : cands_) c.next = s_ + c.d;
        }
    }
    // Once every question the differences answer is settled, they need not be looked for any more.
    const bool settled =
        anyDifference_ && started_ && count_ > 0 && firstGap_ != 0 &&
        std::none_of(cands_.begin(), cands_.end(), [](const Candidate& c) { return c.onLattice; });
    if (!settled) {
        for (std::size_t i = nextDifference(w.data(), o.data(), 0, len); i < len;
             i = nextDifference(w.data(), o.data(), i + 1, len))
            difference(base + i);
    }
    if (started_) {
        const std::size_t end = base + len;
        const std::size_t alphas = alphas_.size();
        for (Candidate& c : cands_) {
            if (!c.onLattice) continue;
            for (; c.next < end; c.next += c.d) {
                const std::size_t q = c.next;
                const int8_t wq = w[q - base];
                const int8_t oq = o[q - base];
                const int8_t op = originalAt(q - c.d, o, base);
                if (op == 0) {
                    // The walk skips the point one delay back: nothing is written here.
                    for (std::size_t a = 0; a < alphas; ++a) c.running[a] = c.running[a] && wq == oq;
                } else {
                    ++c.used;
                    const std::size_t r = static_cast<std::size_t>(op + 128);
                    for (std::size_t a = 0; a < alphas; ++a)
                        c.running[a] =
                            c.running[a] && c.used <= n_ && (wq == echo0_[a][r] || wq == echo1_[a][r]);
                    if (static_cast<std::int64_t>(c.bits.size()) < n_)
                        c.bits.push_back(wq != 0 && (wq < 0) != (op < 0));
                }
                if (wq != oq) c.atLast = c.running;
            }
        }
    }
    keepHistory(o);
    done_ = base + len;
}

Result<Detection> EchoDetector::finish(std::ostream* log) {
    if (n_ < 0) return fail("the number of watermark bits is negative (" + str(n_) + ")");
    // The original's bytes past the marked stream's end can only hold the start position.
    if (!started_) {
        const auto nonZero = std::find_if(aheadO_.begin(), aheadO_.end(), [](int8_t b) { return b != 0; });
        if (nonZero != aheadO_.end()) {
            started_ = true;
            s_ = done_ + static_cast<std::size_t>(nonZero - aheadO_.begin());
        }
    }
    if (!started_) return fail("the original audio has no non-zero byte, so there is no start position");
    const std::size_t s = s_;
    const std::size_t lw = lw_;
    const std::size_t lo = lo_;

    if (n_ == 0) {
        // Nothing to read, so nothing to check the mark against: the first gap alone.
        if (lw <= s) {
            if (log) *log << "Mark = " << 0 << std::endl;
            return Detection{};
        }
        if (firstGap_ == 0) {
            if (count_ == 0) {
                return fail("the marked audio does not differ from the original after byte " +
                            std::to_string(s) + ": no echo found");
            }
            return fail("no two differences between the marked and the original audio lie within " +
                        std::to_string(kMaxMark) + " bytes of each other: no echo found");
        }
        if (log) *log << "Mark = " << firstGap_ << std::endl;
        Detection det;
        det.mark = static_cast<int>(firstGap_);
        return det;
    }
    if (lw <= s) {
        return fail("the marked audio (" + std::to_string(lw) +
                    " bytes) ends before the first non-zero byte of " + "the original (byte " +
                    std::to_string(s) + ")");
    }
    if (anyDifference_ && firstDifference_ <= s) {
        return fail(
            "the marked audio differs from the original at byte " + std::to_string(firstDifference_) +
            ", at or before byte " + std::to_string(s) + " where the original's sound starts; the " +
            "embedding never changes those bytes, so the marked audio is not this original with an echo: " +
            "no watermark found");
    }
    if (delays_.empty()) {
        std::ostringstream rate;
        rate << rate_;
        return fail("the original's sample rate (" + rate.str() +
                    " Hz) gives no echo delay of a byte or more");
    }
    if (count_ == 0) {
        return fail("the marked audio does not differ from the original after byte " + std::to_string(s) +
                    ": no echo found");
    }
    std::vector<int> explaining;
    for (const Candidate& c : cands_) {
        if (c.onLattice && std::find(c.atLast.begin(), c.atLast.end(), 1) != c.atLast.end())
            explaining.push_back(static_cast<int>(c.d));
    }
    const bool keepFirstGap =
        std::find(explaining.begin(), explaining.end(), static_cast<int>(firstGap_)) != explaining.end();
    if (!keepFirstGap && explaining.size() != 1) {
        if (explaining.empty()) {
            std::ostringstream rate;
            rate << rate_;
            return fail("the differences between the marked and the original audio (from byte " +
                        std::to_string(first_) + ") are not an echo that the embedding writes at " +
                        rate.str() + " Hz (a delay of " + listOf(delays_) + " bytes, amplitude " +
                        listOf(alphas_) + ", " + str(n_) + " bits): no watermark found");
        }
        return fail(
            "the differences between the marked and the original audio fit the echo of more than one " +
            std::string("delay (") + listOf(explaining) + " bytes), so the bits cannot be read without " +
            "guessing: no watermark read");
    }
    const std::size_t mark = keepFirstGap ? firstGap_ : static_cast<std::size_t>(explaining.front());
    if (log) *log << "Mark = " << mark << std::endl;

    Detection det;
    det.mark = static_cast<int>(mark);

    // Checked before the bit array is allocated: each bit needs a position s + m·i below both lengths.
    const std::size_t firstPos = s + mark;
    const std::size_t inMarked = lw > firstPos ? (lw - firstPos - 1) / mark + 1 : 0;
    const std::size_t inOriginal = (lo - s - 1) / mark + 1;
    const std::size_t positions = std::min(inMarked, inOriginal);
    if (static_cast<std::uint64_t>(n_) > positions) {
        return fail("the watermark has " + str(n_) + " bits but the audio holds at most " +
                    std::to_string(positions) + " with an echo of " + std::to_string(mark) + " bytes");
    }

    Candidate& c =
        *std::find_if(cands_.begin(), cands_.end(), [&](const Candidate& k) { return k.d == mark; });
    // The marked stream's bytes past the original's end: one more lattice point, one delay after the last
    // original byte at most.
    if (static_cast<std::int64_t>(c.bits.size()) < n_ && c.next < lw && c.next - mark < lo &&
        c.next >= done_) {
        const int8_t a = originalAt(c.next - mark, {}, done_);
        if (a != 0) {
            const int8_t b = aheadW_[c.next - done_];
            c.bits.push_back(b != 0 && (b < 0) != (a < 0));
        }
        c.next += mark;
    }
    if (static_cast<std::int64_t>(c.bits.size()) < n_) {
        return fail("reading bit " + std::to_string(c.bits.size() + 1) + " of " + str(n_) +
                    " goes past the end of the " + (c.next - mark >= lo ? "original" : "marked") + " audio");
    }
    det.bits.assign(c.bits.begin(), c.bits.end());
    return det;
}

Result<Detection> Ekstraksi(std::span<const int8_t> W, std::span<const int8_t> O, std::int64_t n,
                            double sampleRate, std::span<const double> alphas, std::ostream* log) {
    EchoDetector detector(n, sampleRate, alphas);
    detector.feed(W, O);
    return detector.finish(log);
}

}  // namespace sonavell
