#pragma once
// The one entry to embedding a watermark into files, whatever the mode: the front end fills a request from
// its options and turns the report into its own text. Every check of the files (cover, watermark, output,
// capacity, an output over the cover) is made here, in the order each mode has always made them.
#include <filesystem>
#include <string>

#include "base/ConsoleSink.h"
#include "base/Result.h"
#include "base/TaskControl.h"
#include "watermark/WatermarkTypes.h"

namespace sonavell {

// Checks the files and embeds, through the one marking driver. The byte-echo pipeline puts its console
// lines on `console` (none without one); the others have none. `control` gets the share of the whole task
// done (embedding and saving) and may cancel it: nothing is left behind then. The error's kind: Input (the
// cover, the watermark or the key file), Watermark (empty, too large, does not fit), Output (the output
// cannot be written or would replace the cover), Cancelled. A refusal for size fills `refusal` when given.
Result<WatermarkReport> embedFile(const EmbedRequest& request, ConsoleSink* console,
                                  const TaskControl& control = {}, EmbedRefusal* refusal = nullptr);

// The first half of embedFile for a front end that chooses the output afterwards: the same driver marks the
// cover into memory, the request's payload given or read from its file. Errors as for embedFile, but
// nothing is written and no output is checked.
Result<MarkedAudio> markAudio(const EmbedRequest& request, ConsoleSink* console,
                              const TaskControl& control = {}, EmbedRefusal* refusal = nullptr);

// What a cover offers robust mode before anything is embedded: its length and rate, hence the capacity per
// strength. Decodes it piece by piece, keeping nothing but the count of its frames. The error's kind: Input.
Result<RobustCoverInfo> coverInfo(const std::filesystem::path& cover);

// The file saveMarked writes for the name a user gave: byte-echo mode's MP3 (".mp3" appended unless it
// ends so), or robust and blind mode's MP3, WAVE or FLAC file (markedOutputName).
std::filesystem::path savedFileName(const MarkedAudio& marked, const std::filesystem::path& chosen);

// The second half: writes `marked` at `output` (".mp3" appended unless it ends so), with its companion in
// byte-echo mode, checking first that it would not replace `cover` or be a folder. `marked.pcm` is left as
// it was. A failure or a cancel leaves neither file nor temporary file.
Result<WatermarkReport> saveMarked(const MarkedAudio& marked, const std::filesystem::path& cover,
                                   const std::string& output, ConsoleSink* console,
                                   const TaskControl& control = {});

}  // namespace sonavell
