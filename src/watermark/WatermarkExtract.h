#pragma once
// The one entry to reading a watermark back, whatever the mode: the front end fills a request from its
// options or widgets and turns the report into its own text. Every check of the inputs (choices, the
// watermark file, the output, the companion WAVE file, the key) is made here, once.
#include "base/ConsoleSink.h"
#include "base/Result.h"
#include "base/TaskControl.h"
#include "watermark/WatermarkTypes.h"

namespace sonavell {

ExtractNeeds extractNeeds(WatermarkMode mode);

// Checks the inputs and reads the watermark. Progress goes to `control` (per cent of the audio in
// byte-echo mode, stage by stage in the others), which may also cancel: the error is then of kind
// Cancelled and nothing was written. Console lines (decoded paths, "Mark = ") go to `console`. The
// error's kind: Input (a choice, a file, the companion WAVE file, the key), ReadAudio, Output (the output
// is a folder or one of the files read, checked before any is read), Usage (textOnly and an image), Watermark
// (the search failed outright), Cancelled.
Result<ExtractReport> extractFile(const ExtractRequest& request, const TaskControl& control,
                                  ConsoleSink* console);

}  // namespace sonavell
