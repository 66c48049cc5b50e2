#pragma once
// The watermark payload: a text (ISO-8859-1, one byte per character) or the raw bytes of a GIF file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Result.h"

namespace sonavell {

constexpr int kMaxTextCharacters = 10000;

// Largest watermark file size accepted for a cover file of `coverFileSize` bytes (size / 400).
constexpr std::int64_t watermarkCapacity(std::int64_t coverFileSize) { return coverFileSize / 400; }

struct LoadedText {
    std::string latin1;  // one byte per character, code = byte value
    bool cut = false;    // the counted-character limit was reached ("Alert")
};

// Applies the text loading rule to a file's bytes: at most 10000 counted characters, line feeds not counted.
LoadedText loadTextWatermark(const std::vector<uint8_t>& fileBytes);
Result<LoadedText> loadTextWatermarkFile(const std::filesystem::path& file);

// Reads a whole file.
Result<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& file);

// Payload bits: 8 per byte, most significant first, nothing added.
std::vector<int> payloadBits(const std::vector<uint8_t>& payload);

// Writes the text watermark to `file` (normally "watermark.txt" in the working directory).
Status writeWatermarkTxt(const std::string& latin1, const std::filesystem::path& file = "watermark.txt");

// The part of a name after its last '.', or the whole name when it has none.
std::string extensionOf(const std::string& name);

}  // namespace sonavell
