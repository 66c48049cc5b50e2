#include "catalogue/Identify.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "catalogue/ShiftedLookup.h"
#include "watermark/robust/RobustDetect.h"
#include "watermark/robust/RobustTask.h"

namespace sonavell {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

// Every failure names the suspect once: the fingerprinter's own messages already do.
Error aboutSuspect(const std::filesystem::path& suspect, Error e) {
    e.message = suspect.string() + ": " + e.message;
    return e;
}

}  // namespace

Result<IdentifyResult> identify(Catalogue& catalogue, const std::filesystem::path& suspect,
                                const IdentifyOptions& options) {
    IdentifyResult r;
    auto t = Clock::now();
    auto fp = fingerprintFile(suspect);
    if (!fp) return fp.failure();
    r.fingerprintTime = since(t);
    r.suspectSeconds = fp->seconds;
    r.suspectFormat = fp->format + ", " + std::to_string(fp->rate) + " Hz, " +
                      (fp->channels == 1 ? std::string("mono") : std::to_string(fp->channels) + " channels");
    t = Clock::now();
    auto matches = catalogue.lookup(fp->items, options.tries);
    if (!matches) return aboutSuspect(suspect, matches.failure());
    r.lookupTime = since(t);
    for (CatalogueMatch& m : *matches)
        if (m.bitErrors <= kSameRecordingBitErrors) r.candidates.push_back(std::move(m));
    std::optional<Error> unreadable;
    std::optional<Error> fatal;
    std::set<std::int64_t> readPlain;  // originals the detector has run against with the suspect as it is
    // The detector against each candidate, best first: one the grid found, on the suspect resampled back by
    // its factor first, then as it is.
    const std::size_t plainCount = r.candidates.size();  // those the plain lookup found; the grid's follow
    // The suspect as the detector reads it resampled back (its channels' mean), decoded only once a grid
    // candidate is to be read that way.
    std::optional<RobustSignal> whole;
    const auto tryAll = [&](const std::vector<ShiftedCandidate>& candidates, bool shifted) {
        const auto t0 = Clock::now();
        for (const ShiftedCandidate& c : candidates) {
            const CatalogueMatch& m = c.match;
            // An original the plain lookup matched at least as well as the grid did is not read again at
            // the grid's factor: its best factor is 1, where it was read (an unmarked original itself is
            // found again next to 1, and an hour of it resampled took gigabytes).
            if (shifted &&
                std::any_of(r.candidates.begin(), r.candidates.begin() + static_cast<long>(plainCount),
                            [&m](const CatalogueMatch& p) {
                                return p.entry.id == m.entry.id && p.bitErrors <= m.bitErrors;
                            }))
                continue;
            std::optional<Result<MarkSearch>> found;
            bool resampled = false;
            if (shifted) {
                if (!whole) {
                    auto signal = readRobustSignal(suspect);
                    if (!signal) {
                        fatal = fail(ErrorKind::Input, signal.error());
                        break;
                    }
                    whole = std::move(*signal);
                }
                ++r.originalsTried;
                found = findMarkResampled(whole->mid, whole->rate / c.factor, m.entry.path);
                resampled = *found && (*found)->payload;
            }
            if ((!found || (*found && !(*found)->payload)) && !readPlain.contains(m.entry.id)) {
                ++r.originalsTried;
                readPlain.insert(m.entry.id);
                auto plain = findMark(suspect, m.entry.path);
                if (!found || (plain && plain->payload)) found = std::move(plain);
            }
            if (!found) continue;
            if (!*found) {
                // A temporary file that cannot be written (a full TMPDIR) is not the original's fault, and no
                // other candidate would fare better.
                if (found->kind() == ErrorKind::Output || found->kind() == ErrorKind::Cancelled) {
                    Error e = found->failure();
                    std::error_code ec;
                    const auto temp = std::filesystem::temp_directory_path(ec);
                    if (e.kind == ErrorKind::Output && !ec)
                        e.message += " (temporary files go to " + temp.string() + ", or TMPDIR)";
                    fatal = std::move(e);
                    break;
                }
                // A stored original that has moved or gone: say so rather than "no mark". The reader's own
                // message names the file.
                if (!unreadable)
                    unreadable =
                        fail(ErrorKind::Input, "the catalogue's original cannot be read: " + found->error());
                continue;
            }
            MarkSearch& mark = **found;
            if (mark.payload) {
                r.verdict = IdentifyVerdict::Identified;
                r.original = m;
                r.payload = std::move(mark.payload);
                r.evidence = mark.diagnostics;
                r.foundStrength = mark.strength;
                r.readResampled = resampled;
                if (shifted) {
                    r.lookupSpeed = c.factor;
                    r.lookupCents = 1200.0 * std::log2(c.factor);
                }
                break;
            }
            if (!r.diagnostics) r.diagnostics = mark.diagnostics;
        }
        r.extractTime += since(t0);
    };
    if (!r.candidates.empty()) {
        r.verdict = IdentifyVerdict::NoMark;
        std::vector<ShiftedCandidate> plain;
        for (const CatalogueMatch& m : r.candidates) plain.push_back({1.0, m});
        tryAll(plain, false);
        if (fatal) return aboutSuspect(suspect, std::move(*fatal));
    }
    // Nothing close as it is, or no mark read against what is (a copy pitch-shifted can resemble another
    // original): a speed or pitch change, looked for over a small grid.
    if (r.verdict != IdentifyVerdict::Identified) {
        t = Clock::now();
        auto again = lookupShifted(catalogue, suspect, r.suspectSeconds, options.tries);
        if (!again) return aboutSuspect(suspect, again.failure());
        r.lookupTime += since(t);
        if (*again) {
            const ShiftedMatch& shifted = **again;
            if (r.candidates.empty()) {
                r.lookupSpeed = shifted.candidates.front().factor;
                r.lookupCents = 1200.0 * std::log2(r.lookupSpeed);
            }
            for (const ShiftedCandidate& c : shifted.candidates)
                if (std::none_of(r.candidates.begin(), r.candidates.end(),
                                 [&c](const CatalogueMatch& m) { return m.entry.id == c.match.entry.id; }))
                    r.candidates.push_back(c.match);
            r.verdict = IdentifyVerdict::NoMark;
            tryAll(shifted.candidates, true);
            if (fatal) return aboutSuspect(suspect, std::move(*fatal));
        }
    }
    if (r.verdict != IdentifyVerdict::Identified && unreadable && !r.diagnostics)
        return aboutSuspect(suspect, *unreadable);
    return r;
}

}  // namespace sonavell
