#pragma once
// The batch manifest: CSV with a header naming the columns cover, output and watermark (any order), and
// optionally strength and mode. A watermark is a file (.txt or .gif) or "text:" followed by the text itself.
// Relative paths are taken from the manifest's folder, so a manifest moves with its files.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Result.h"
#include "watermark/robust/RobustParams.h"

namespace sonavell {

struct ManifestRow {
    std::size_t number = 0;  // 1 for the first row after the header
    std::size_t line = 0;    // its line in the file, for messages
    std::filesystem::path cover, output;
    std::string watermark;                // as written: a path, or "text:..."
    std::filesystem::path watermarkFile;  // the resolved file; empty for "text:"
    RobustStrength strength = RobustStrength::Normal;
    // Why the row cannot be marked (a missing field, an unknown strength or mode, a broken quote: kind Usage;
    // an output that is an input or another row's output: kind Output); such a row fails alone.
    std::string problem;
    ErrorKind problemKind = ErrorKind::Usage;
};

struct Manifest {
    std::filesystem::path file;
    std::vector<ManifestRow> rows;
};

// Errors (kind Input): the manifest cannot be read, has no header, or the header lacks a required column.
// The rows are checked against the files as checkRowFiles does, with the manifest itself among the inputs.
Result<Manifest> readManifest(const std::filesystem::path& file);
// The same from text, with relative paths taken from `folder`; the files are not looked at.
Result<Manifest> parseManifest(const std::string& text, const std::filesystem::path& folder);

// Gives a problem to every row whose output (or its record) is a file some row reads (a cover, a watermark
// file, or one of `alsoInputs`), and to a row whose output is a file an earlier row writes. Files are told
// apart by where they lead (fileKeyOf), so a link or a symlinked folder does not hide a clash.
void checkRowFiles(Manifest& manifest, const std::vector<std::filesystem::path>& alsoInputs);

// The record kept beside a finished output: ".NAME.batch" in its folder.
std::filesystem::path batchRecordOf(const std::filesystem::path& output);

// "K/N": every N-th row starting at row K (1 <= K <= N). Kind Usage when malformed.
struct Shard {
    std::size_t k = 1, n = 1;
    bool takes(std::size_t rowNumber) const { return (rowNumber - 1) % n == k - 1; }
};
Result<Shard> parseShard(const std::string& text);

}  // namespace sonavell
