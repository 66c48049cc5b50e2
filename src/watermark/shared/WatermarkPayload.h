#pragma once
// The watermark payload: a text (the file's bytes; counted by UTF-8 code points when the file is valid UTF-8,
// else one character per byte) or the raw bytes of a GIF file.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"

namespace sonavell {

// A watermark with its kind, as the modes that carry the kind in the mark take it.
enum class PayloadType : uint8_t { Text = 1, Gif = 2 };

struct TypedPayload {
    PayloadType type = PayloadType::Text;
    std::vector<uint8_t> bytes;
    bool operator==(const TypedPayload&) const = default;
};

constexpr int kMaxTextCharacters = 10000;

// Largest watermark file size accepted for a cover file of `coverFileSize` bytes (size / 400).
constexpr std::int64_t watermarkCapacity(std::int64_t coverFileSize) { return coverFileSize / 400; }

struct LoadedText {
    std::string bytes;  // the file's first bytes, up to and including its 10000th counted character
    bool cut = false;   // the counted-character limit was reached ("Alert")
};

// Applies the text loading rule to a file's bytes: at most 10000 counted characters, line feeds not counted.
// A valid UTF-8 file counts code points and is cut after a whole one; any other file counts bytes.
LoadedText loadTextWatermark(const std::vector<uint8_t>& fileBytes);
Result<LoadedText> loadTextWatermarkFile(const std::filesystem::path& file);

// Reads a whole file.
Result<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& file);

// Payload bits: 8 per byte, most significant first, nothing added.
std::vector<int> payloadBits(const std::vector<uint8_t>& payload);

// ---- The files of fixed names the program writes into the working folder ----
//
// "watermark.txt" (a copy of each text watermark embedded) and "watermarkN.gif" (each image the extraction
// recovers) keep their names, but a file this process did not write is never replaced silently: the copy
// to watermark.txt is refused unless the user said to replace it, and an image takes the first free N.

inline constexpr const char* kWatermarkTxt = "watermark.txt";

// True when this process wrote `file` and nothing has changed it since (same device, inode, size and
// modification time; a link is never taken for a file written here).
bool writtenByThisRun(const std::filesystem::path& file);
// Records `file`, just written by this process, as its own.
void noteWrittenByThisRun(const std::filesystem::path& file);
// Whether writing `file` would replace something this run did not write: an entry of that name (a file,
// a folder, a link) that writtenByThisRun does not vouch for.
bool replacesForeignFile(const std::filesystem::path& file);

enum class ReplaceForeign { no, yes };
// Writes the text watermark to `file`, whole or not at all. Replaces a file written by this run; any other
// entry of that name is left as it is and the write refused (kind Output, code EEXIST, "... was not
// written by this run; left as it is"), unless `replace` is yes (the user was asked) or it already holds
// exactly these bytes (then nothing is written and it counts as written). A folder of that name is never
// replaced (code EISDIR).
Status writeWatermarkTxt(const std::string& bytes, const std::filesystem::path& file = kWatermarkTxt,
                         ReplaceForeign replace = ReplaceForeign::no);

// Writes an image recovered by the extraction to the first free "watermark" + N + ".gif" in `folder`,
// N = 1, 2, ...: never over an existing entry (the name is taken by a link or O_EXCL, so two runs at once
// never share one), whole or not at all. Returns the file written.
Result<std::filesystem::path> writeExtractedImage(std::span<const uint8_t> bytes,
                                                  const std::filesystem::path& folder = ".");

// The part of a name after its last '.', or the whole name when it has none.
std::string extensionOf(const std::string& name);

// ---- The rules every front end applies (windows and command line call these; none re-implements them) ----

// What a watermark file holds, decided by its name alone: the extension exactly "txt" (case matters) is a
// text; anything else is carried as raw bytes and shown as an image.
enum class WatermarkKind { text, image };
WatermarkKind watermarkKindOf(const std::filesystem::path& file);

// A watermark file is named .txt or .gif in either case, the names the windows' chooser offers; any other
// name is refused (kind Input) before the file is read.
Status checkWatermarkName(const std::filesystem::path& file);

// Whether a watermark file of `watermarkBytes` fits a cover file of `coverFileSize` bytes.
constexpr bool fitsCapacity(std::int64_t watermarkBytes, std::int64_t coverFileSize) {
    return watermarkBytes <= watermarkCapacity(coverFileSize);
}

// A watermark ready to embed.
struct Payload {
    WatermarkKind kind = WatermarkKind::image;
    std::vector<uint8_t> bytes;  // what is embedded: the text up to the character limit, or the whole file
    bool cut = false;            // a text reached the 10000-character limit (the "Alert" case)
    std::int64_t fileSize = 0;   // bytes of the watermark file
    std::int64_t capacity = 0;   // watermarkCapacity of the cover
};

// Reads a watermark file for a cover of `coverFileSize` bytes. Refused (nothing read) when the file is larger
// than the capacity (the message names both sizes), and when it is missing, a folder or empty. A text is cut
// by the 10000-character rule. The error's kind: Watermark (too large, empty), Input (unreadable).
Result<Payload> loadPayload(const std::filesystem::path& watermark, std::int64_t coverFileSize);

// The marked MP3 file written for a name the user gave: ".mp3" appended unless it already ends so (case
// matters, so "a.MP3" becomes "a.MP3.mp3").
std::filesystem::path markedFileName(const std::filesystem::path& chosen);

// The marked file of robust and blind mode, which keep their mark in the audio itself: a name ending in
// ".wav" or ".flac" (any case) is kept, a lossless copy written in that format; any other as
// markedFileName.
std::filesystem::path markedOutputName(const std::filesystem::path& chosen);

// The companion WAVE file beside a marked MP3 file, which the extraction reads.
std::filesystem::path companionOf(const std::filesystem::path& markedMp3);

// Refuses a marked file (already named by markedFileName) whose MP3 or companion WAVE would replace the
// cover MP3 or the cover's own companion: the extraction needs the original. Nothing is written either way.
Status checkNotOverCover(const std::filesystem::path& marked, const std::filesystem::path& cover);

// The same for robust and blind mode, which write the marked file alone: refused only when it is the cover
// itself, so a master "song.wav" may be marked to "song.mp3".
Status checkMarkedNotCover(const std::filesystem::path& marked, const std::filesystem::path& cover);

// A text watermark's bytes as UTF-8 for showing: kept as they are when they are valid UTF-8 (most text
// files today), else read as ISO-8859-1, one character per byte. Only the showing changes, never the bytes.
bool isValidUtf8(std::span<const uint8_t> bytes);
std::string textAsUtf8(std::span<const uint8_t> bytes);

// A watermark file as a typed payload: a text (watermarkKindOf) under the text loading rule, anything else
// is carried as raw bytes of a GIF. Errors: Input (unreadable), Watermark (empty).
Result<TypedPayload> typedPayloadFromFile(const std::filesystem::path& file);

}  // namespace sonavell
