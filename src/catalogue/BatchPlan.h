#pragma once
// A batch typed in a window rather than written as a CSV: every cover for every recipient, each copy named
// COVER-RECIPIENT.mp3 in one output folder. Made into the same manifest `batch` reads, through the same
// parser, so its rules (an output two rows write, a bad strength) hold for both.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "catalogue/Manifest.h"
#include "watermark/robust/RobustParams.h"

namespace sonavell {

// The recipient's part of a copy's file name: letters, digits (and any non-ASCII letter) kept, '-' and
// '_' kept after the first of them, every other run of characters one '_'; at most 48 bytes; "recipient"
// when nothing is left.
std::string recipientFileName(std::string_view recipient);

// The manifest of covers x recipients (recipients as given, trimmed; blank ones left out; a name that
// repeats for one cover takes -2, -3). Errors (kind Input): no cover, no recipient, no output folder.
Result<Manifest> planBatch(std::span<const std::filesystem::path> covers,
                           std::span<const std::string> recipients, RobustStrength strength,
                           const std::filesystem::path& outputFolder);

}  // namespace sonavell
