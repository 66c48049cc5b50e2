#pragma once
// The table of modes: what the two front doors do for each mode, one row a mode. A new mode is its folder,
// its entries below and its row.
#include "watermark/WatermarkExtract.h"
#include "watermark/WatermarkTask.h"

namespace sonavell {

struct ModeRow {
    WatermarkMode mode;
    // Checks the request's files as this mode has always checked them, then marks the cover through the
    // driver: into the marked file (embedFile), or into memory (markAudio).
    Result<WatermarkReport> (*embed)(const EmbedRequest&, ConsoleSink*, const TaskControl&, EmbedRefusal*);
    Result<MarkedAudio> (*mark)(const EmbedRequest&, ConsoleSink*, const TaskControl&, EmbedRefusal*);
    // Reads the mark back (extractFile, after the checks every mode shares).
    Result<ExtractReport> (*extract)(const ExtractRequest&, const TaskControl&, ConsoleSink*);
    ExtractNeeds needs;
};

const ModeRow& modeRow(WatermarkMode mode);

Result<WatermarkReport> embedEcho(const EmbedRequest&, ConsoleSink*, const TaskControl&, EmbedRefusal*);
Result<WatermarkReport> embedRobust(const EmbedRequest&, ConsoleSink*, const TaskControl&, EmbedRefusal*);
Result<WatermarkReport> embedBlind(const EmbedRequest&, ConsoleSink*, const TaskControl&, EmbedRefusal*);
Result<MarkedAudio> markEcho(const EmbedRequest&, ConsoleSink*, const TaskControl&, EmbedRefusal*);
Result<MarkedAudio> markRobust(const EmbedRequest&, ConsoleSink*, const TaskControl&, EmbedRefusal*);
Result<MarkedAudio> markBlind(const EmbedRequest&, ConsoleSink*, const TaskControl&, EmbedRefusal*);
Result<ExtractReport> extractEcho(const ExtractRequest&, const TaskControl&, ConsoleSink*);
Result<ExtractReport> extractRobust(const ExtractRequest&, const TaskControl&, ConsoleSink*);
Result<ExtractReport> extractBlind(const ExtractRequest&, const TaskControl&, ConsoleSink*);

}  // namespace sonavell
