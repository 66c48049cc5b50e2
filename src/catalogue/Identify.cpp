#include "catalogue/Identify.h"

#include <algorithm>
#include <cmath>

#include "catalogue/ShiftedLookup.h"

namespace sonavell {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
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
    if (!matches) return matches.failure();
    r.lookupTime = since(t);
    for (CatalogueMatch& m : *matches)
        if (m.bitErrors <= kSameRecordingBitErrors) r.candidates.push_back(std::move(m));
    // Nothing close as it is: a speed or pitch change, looked for over a small grid.
    std::optional<ShiftedMatch> shifted;
    if (r.candidates.empty()) {
        t = Clock::now();
        auto again = lookupShifted(catalogue, suspect, options.tries);
        if (!again) return again.failure();
        r.lookupTime += since(t);
        if (!*again) return r;
        shifted = std::move(*again);
        r.candidates = shifted->matches;
        r.lookupSpeed = shifted->factor;
        r.lookupCents = 1200.0 * std::log2(shifted->factor);
    }

    r.verdict = IdentifyVerdict::NoMark;
    t = Clock::now();
    std::optional<Error> unreadable;
    for (const CatalogueMatch& m : r.candidates) {
        ++r.originalsTried;
        auto found = shifted ? findMarkResampled(shifted->mid, shifted->rate / shifted->factor, m.entry.path)
                             : findMark(suspect, m.entry.path);
        // The change undone at the grid's factor, or the copy as it is, whichever the detector reads.
        bool resampled = shifted.has_value();
        if (shifted && found && !found->payload) {
            ++r.originalsTried;
            if (auto plain = findMark(suspect, m.entry.path); plain && plain->payload) {
                found = std::move(plain);
                resampled = false;
            }
        }
        if (!found) {
            // A stored original that has moved or gone: say so rather than "no mark".
            if (!unreadable)
                unreadable = fail(ErrorKind::Input, "the catalogue's original " + m.entry.path.string() +
                                                        " cannot be read: " + found.error());
            continue;
        }
        if (found->payload) {
            r.verdict = IdentifyVerdict::Identified;
            r.original = m;
            r.payload = std::move(found->payload);
            r.evidence = found->diagnostics;
            r.foundStrength = found->strength;
            r.readResampled = resampled;
            break;
        }
        if (!r.diagnostics) r.diagnostics = found->diagnostics;
    }
    r.extractTime = since(t);
    if (r.verdict != IdentifyVerdict::Identified && unreadable && !r.diagnostics) return *unreadable;
    return r;
}

}  // namespace sonavell
