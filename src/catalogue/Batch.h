#pragma once
// Marks the rows of a manifest on a pool of threads. Restartable: a row whose output is already complete
// is skipped; a row that fails is reported and the others go on.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/Result.h"
#include "catalogue/Manifest.h"
#include "catalogue/MarkAdapter.h"

namespace sonavell {

// NotBegun: the batch was stopped before the row began; it is neither done nor failed.
enum class RowState { Marked, Skipped, Failed, NotBegun };

struct RowResult {
    const ManifestRow* row = nullptr;
    RowState state = RowState::Failed;
    std::optional<Error> error;  // Failed only
    MarkOutcome mark;            // Marked only
    std::int64_t elapsedMs = 0;
};

struct BatchOptions {
    Shard shard;
    int jobs = 1;
    // Called from the worker threads, one call at a time: a row begins, a row ends (a row not begun ends
    // without beginning).
    std::function<void(const ManifestRow&)> started;
    std::function<void(const RowResult&)> finished;
    const std::atomic<bool>* cancel = nullptr;  // once set, rows not yet begun end as NotBegun
};

// The rows of `manifest` the shard takes, in manifest order, each with its result. First the temporary
// files an earlier, killed run left for these rows' outputs and records are removed.
std::vector<RowResult> runBatch(const Manifest& manifest, const BatchOptions& options);

// The record kept beside a finished output (batchRecordOf): what it was made from (the cover's size and
// time, the payload's length and CRC-32, the strength) and what was written (its size and time). An output
// counts as complete only while the record matches both, so a changed recipient text or cover, or an output
// replaced by hand, is marked again rather than skipped.
Result<std::string> batchRecord(const ManifestRow& row, const TypedPayload& payload);
bool outputComplete(const ManifestRow& row, const TypedPayload& payload);

}  // namespace sonavell
