#include "catalogue/Identify.h"

#include <algorithm>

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
    if (r.candidates.empty()) return r;

    r.verdict = IdentifyVerdict::NoMark;
    t = Clock::now();
    std::optional<Error> unreadable;
    for (const CatalogueMatch& m : r.candidates) {
        ++r.originalsTried;
        auto found = findMark(suspect, m.entry.path);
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
            break;
        }
        if (!r.diagnostics) r.diagnostics = found->diagnostics;
    }
    r.extractTime = since(t);
    if (r.verdict != IdentifyVerdict::Identified && unreadable && !r.diagnostics) return *unreadable;
    return r;
}

}  // namespace sonavell
