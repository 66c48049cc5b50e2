#pragma once
// Which original a found copy is, and whose copy: the catalogue's fingerprint index names the originals it
// resembles, and robust extraction against each of the best few recovers the recipient. Never a guess: an
// original and recipient are given only when the extraction's length and CRC-32 checks accept the payload.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "catalogue/Catalogue.h"
#include "catalogue/MarkAdapter.h"

namespace sonavell {

enum class IdentifyVerdict {
    Identified,      // an original, and a payload its checks accept
    NotInCatalogue,  // no stored original resembles the suspect
    NoMark,          // resembles a stored original, but no mark decodes against any candidate
};

struct IdentifyResult {
    IdentifyVerdict verdict = IdentifyVerdict::NotInCatalogue;
    std::vector<CatalogueMatch> candidates;        // the originals it resembles, best first
    std::optional<CatalogueMatch> original;        // Identified: the one the mark decoded with
    std::optional<TypedPayload> payload;          // Identified: the recipient
    std::optional<RobustDiagnostics> diagnostics;  // NoMark: the best candidate's figures
    std::chrono::milliseconds fingerprintTime{0}, lookupTime{0}, extractTime{0};
    // For the leak report: the candidates the detector ran against, its figures and the strength class of
    // the accepted mark (Identified), and the suspect's own duration and format.
    std::size_t originalsTried = 0;
    std::optional<RobustDiagnostics> evidence;
    std::optional<RobustFoundStrength> foundStrength;
    double suspectSeconds = 0.0;
    std::string suspectFormat;
    // The speed and pitch the suspect was looked up at when the lookup as it is found nothing (1 and 0: as
    // it is).
    double lookupSpeed = 1.0, lookupCents = 0.0;
    bool readResampled = false;  // the mark was read on the suspect resampled back by lookupSpeed
};

struct IdentifyOptions {
    std::size_t tries = 3;  // the candidates robust extraction runs against, at most
};

// The error's kind: Input (the suspect, or a candidate original, cannot be read; the message names the
// file), Output (a temporary file of the extraction cannot be written), Cancelled.
Result<IdentifyResult> identify(Catalogue& catalogue, const std::filesystem::path& suspect,
                                const IdentifyOptions& options = {});

}  // namespace sonavell
