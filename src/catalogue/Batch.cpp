/*
 * Takes the shard's rows of a manifest through a thread pool and decides for each whether it is
 * marked, skipped or failed. A row's payload is loaded first, then the record beside its output is
 * compared with one computed afresh, and only a mismatch leads to marking and a new record. The
 * result list is complete before the pool starts and each worker writes only its own element, so
 * the results need no lock; the one mutex serialises the callbacks.
 */
#include "catalogue/Batch.h"

#include <zlib.h>

#include <chrono>
#include <mutex>

#include "base/AtomicFile.h"
#include "catalogue/WorkPool.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

namespace {

namespace fs = std::filesystem;

// Size and modification time in nanoseconds, or nullopt when the file is not a regular file.
std::optional<std::string> stamp(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto time = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return std::to_string(size) + " " + std::to_string(time.time_since_epoch().count());
}

// Needs a row without a problem: with no watermark file, the text must begin with a five-character
// prefix, as in "text:Bob", which gives "Bob". A text shorter than five characters would make
// substr throw.
Result<TypedPayload> payloadOf(const ManifestRow& row) {
    if (row.watermarkFile.empty()) return payloadFromText(row.watermark.substr(5));
    return payloadFromFile(row.watermarkFile);
}

Result<MarkOutcome> markRow(const ManifestRow& row, const TypedPayload& payload) {
    // Checked before any folder is made or any byte written, so a refused row leaves the disk as
    // it was.
    if (Status s = checkMarkedNotCover(row.output, row.cover); !s) return s.failure();
    std::error_code ec;
    if (fs::is_directory(row.output, ec))
        return fail(ErrorKind::Output, row.output.string() + ": is a folder");
    // A bare name such as "copy.mp3" has an empty parent, so there is no folder to make.
    if (const fs::path parent = row.output.parent_path(); !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return fail(ErrorKind::Output, parent.string() + ": " + ec.message());
    }
    auto marked = markCopy(row.cover, payload, row.strength, row.output);
    if (!marked) return marked;
    // The record goes last: an output without one is made again on the next run.
    auto record = batchRecord(row, payload);
    if (!record) return fail(ErrorKind::Output, record.error());
    const std::string& r = *record;
    // If this write fails the row is reported as failed although the copy exists; with no record
    // matching the copy, the next run marks it again.
    if (Status s = writeFileAtomically(batchRecordOf(row.output),
                                       std::span(reinterpret_cast<const uint8_t*>(r.data()), r.size()));
        !s)
        return fail(ErrorKind::Output, s.error());
    return marked;
}

}  // namespace

// Both files are stamped as they are at the time of the call, so while marking this must run after
// the output is written. The text is compared as a whole: a change to its wording or field order
// makes every existing output count as incomplete.
Result<std::string> batchRecord(const ManifestRow& row, const TypedPayload& payload) {
    const auto cover = stamp(row.cover);
    if (!cover) return fail(ErrorKind::Input, row.cover.string() + ": cannot be read");
    const auto output = stamp(row.output);
    if (!output) return fail(ErrorKind::Output, row.output.string() + ": was not written");
    const uLong crc = crc32_z(0L, payload.bytes.data(), payload.bytes.size());
    return "sonavell-batch 1\ncover " + fs::absolute(row.cover).string() + "\ncover-stamp " + *cover +
           "\npayload " + std::to_string(static_cast<int>(payload.type)) + " " +
           std::to_string(payload.bytes.size()) + " " + std::to_string(crc) + "\nstrength " +
           std::string(strengthName(row.strength)) + "\noutput-stamp " + *output + "\n";
}

// A missing output or cover makes the fresh record fail, which counts as incomplete, so the row
// goes on to markRow and any error is reported there.
bool outputComplete(const ManifestRow& row, const TypedPayload& payload) {
    const auto now = batchRecord(row, payload);
    if (!now) return false;
    auto kept = readWholeFile(batchRecordOf(row.output));
    return kept && std::string(kept->begin(), kept->end()) == *now;
}

// Each result points into `manifest.rows`, so the manifest must outlive the returned vector and
// its rows must not move.
std::vector<RowResult> runBatch(const Manifest& manifest, const BatchOptions& options) {
    std::vector<RowResult> results;
    for (const ManifestRow& row : manifest.rows)
        if (options.shard.takes(row.number)) {
            RowResult r;
            r.row = &row;
            results.push_back(r);
        }
    // What a killed run left of these rows' files goes first: a temporary file last changed before this
    // moment, and no longer locked, is no live writer's.
    std::vector<fs::path> written;
    for (const RowResult& r : results)
        if (r.row->problem.empty()) {
            written.push_back(r.row->output);
            written.push_back(batchRecordOf(r.row->output));
        }
    removeLeftoverTemporaries(written, std::chrono::system_clock::now());
    // Held while a callback runs, so a slow callback delays the other workers as soon as they have
    // something to report.
    std::mutex report;
    runPool(results.size(), options.jobs, [&](std::size_t i) {
        RowResult& r = results[i];
        const ManifestRow& row = *r.row;
        const auto started = std::chrono::steady_clock::now();
        // Looked at once per row, before any work: a row already past this point runs to its end.
        // A row stopped here still reaches `finished`, with an elapsed time of 0.
        if (options.cancel != nullptr && options.cancel->load()) {
            r.state = RowState::NotBegun;
            if (options.finished) {
                const std::lock_guard lock(report);
                options.finished(r);
            }
            return;
        }
        if (options.started) {
            const std::lock_guard lock(report);
            options.started(row);
        }
        const auto failed = [&r](Error e) {
            r.state = RowState::Failed;
            r.error = std::move(e);
        };
        // The order matters: a row with a problem must not reach payloadOf, and the completeness
        // test needs the payload. Only a row that passes all three is written.
        if (!row.problem.empty()) {
            failed(fail(row.problemKind, row.problem));
        } else if (auto payload = payloadOf(row); !payload) {
            failed(payload.failure());
        } else if (outputComplete(row, *payload)) {
            r.state = RowState::Skipped;
        } else if (auto marked = markRow(row, *payload); !marked) {
            failed(marked.failure());
        } else {
            r.state = RowState::Marked;
            r.mark = *marked;
        }
        // Set before `finished` is called so that the callback sees it. The time includes any wait
        // for the lock around `started`.
        r.elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count();
        if (options.finished) {
            const std::lock_guard lock(report);
            options.finished(r);
        }
    });
    return results;
}

}  // namespace sonavell
