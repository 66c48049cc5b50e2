#include "catalogue/Identify.h"

#include <algorithm>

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
    t = Clock::now();
    auto matches = catalogue.lookup(fp->items, options.tries);
    if (!matches) return aboutSuspect(suspect, matches.failure());
    r.lookupTime = since(t);
    for (CatalogueMatch& m : *matches)
        if (m.bitErrors <= kSameRecordingBitErrors) r.candidates.push_back(std::move(m));
    if (r.candidates.empty()) return r;

    r.verdict = IdentifyVerdict::NoMark;
    t = Clock::now();
    std::optional<Error> unreadable;
    for (const CatalogueMatch& m : r.candidates) {
        auto found = findMark(suspect, m.entry.path);
        if (!found) {
            // A temporary file that cannot be written (a full TMPDIR) is not the original's fault, and no
            // other candidate would fare better.
            if (found.kind() == ErrorKind::Output || found.kind() == ErrorKind::Cancelled) {
                Error e = found.failure();
                std::error_code ec;
                const auto temp = std::filesystem::temp_directory_path(ec);
                if (e.kind == ErrorKind::Output && !ec)
                    e.message += " (temporary files go to " + temp.string() + ", or TMPDIR)";
                return aboutSuspect(suspect, std::move(e));
            }
            // A stored original that has moved or gone: say so rather than "no mark". The reader's own
            // message names the file.
            if (!unreadable)
                unreadable =
                    fail(ErrorKind::Input, "the catalogue's original cannot be read: " + found.error());
            continue;
        }
        if (found->payload) {
            r.verdict = IdentifyVerdict::Identified;
            r.original = m;
            r.payload = std::move(found->payload);
            break;
        }
        if (!r.diagnostics) r.diagnostics = found->diagnostics;
    }
    r.extractTime = since(t);
    if (r.verdict != IdentifyVerdict::Identified && unreadable && !r.diagnostics)
        return aboutSuspect(suspect, *unreadable);
    return r;
}

}  // namespace sonavell
