// batch: marks every row of a manifest, on a pool of threads, skipping rows already done.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "catalogue/Batch.h"
#include "catalogue/WorkPool.h"
#include "cli/Commands.h"
#include "cli/Io.h"

namespace sonavell::cli {

namespace {

// Ctrl-C (SIGINT) and SIGTERM, what a scheduler sends at its time limit, let the rows under way finish
// (their outputs are whole or absent either way) and begin no more; a second signal of either ends the
// program at once.
std::atomic<bool> stopAsked{false};
// Which signal asked for the stop, so that the closing message can name it.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// Said at once, so that whoever pressed Ctrl-C knows it was heard; on a terminal it takes the bar's line.
constexpr char kStopNotice[] =
    "\r\033[Ksonavell-cli: batch: stopping once the rows under way are done (again to stop at once)\n";
// Set before the handlers are installed, since the handler reads it.
bool stopNoticeOnTerminal = false;

// Runs in signal context, so it keeps to atomics and calls that are allowed there. The signal
// number is stored before the flag, so code that sees the flag set also finds the number.
extern "C" void onBatchStop(int sig) {
    stopSignal.store(sig);
    stopAsked.store(true);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Both signals go back to their default action, whichever came first, so Ctrl-C followed by
    // SIGTERM also ends the program.
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
    // Only once the next signal ends the program.
    const char* notice = stopNoticeOnTerminal ? kStopNotice : kStopNotice + 4;
    // write may be called from a signal handler, while the stdio functions may not. The offset of
    // 4 passes over the carriage return and the three characters of the line-clearing sequence,
    // which are of use only on a terminal.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, notice, std::strlen(notice));
}

// Holds the two handlers for as long as it lives, then puts back the actions that were there
// before, also when a signal has meanwhile reset them to the default.
class StopSignalsStopBatch {
public:
    StopSignalsStopBatch() {
        stopNoticeOnTerminal = ::isatty(STDERR_FILENO) == 1;
        struct sigaction sa {};
        sa.sa_handler = onBatchStop;
        sigemptyset(&sa.sa_mask);
        // Each signal is blocked while the handler for the other runs. One arriving in that time
        // is delivered when the handler returns, by which time the default action is in place.
        sigaddset(&sa.sa_mask, SIGINT);
        sigaddset(&sa.sa_mask, SIGTERM);
        // Remembers which installations succeeded, as previous_ holds an action worth restoring
        // only for those.
        for (std::size_t i = 0; i < 2; ++i) installed_[i] = sigaction(kSignals[i], &sa, &previous_[i]) == 0;
    }
    ~StopSignalsStopBatch() {
        for (std::size_t i = 0; i < 2; ++i)
            if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
    }
    StopSignalsStopBatch(const StopSignalsStopBatch&) = delete;
    StopSignalsStopBatch& operator=(const StopSignalsStopBatch&) = delete;

private:
    static constexpr int kSignals[2] = {SIGINT, SIGTERM};
    struct sigaction previous_[2]{};
    bool installed_[2] = {false, false};
};

// The parser fills this in before the command runs. A jobs value of 0 stands for the default
// number of threads.
struct BatchArgs {
    std::string manifest, shard = "1/1";
    int jobs = 0;
    bool json = false;
};

// These words appear as the status in the JSON output, so changing one changes what readers of
// that output see.
const char* stateName(RowState s) {
    switch (s) {
        case RowState::Marked:
            return "marked";
        case RowState::Skipped:
            return "skipped";
        case RowState::NotBegun:
            return "not_begun";
        case RowState::Failed:
            break;
    }
    return "failed";
}

std::string clock(double seconds) {
    // Rounding comes before the choice of format, so 3599.6 s shows as 1h00m and not as 60
    // minutes. 125 s gives 2m05s, and 3725 s gives 1h02m with the seconds dropped.
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    else
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    return text;
}

// The bar on a terminal: rows done of all, the file begun last, and the time left at the pace so far. A
// clock redraws it every second, so that the time counts down while long rows are under way. Every call is
// made with mutex() held: the rows' callbacks and the clock draw on one line.
class RowBar {
public:
    explicit RowBar(std::size_t total) : total_(total), shown_(::isatty(STDERR_FILENO) == 1) {
        // The thread starts in the constructor's body, when every member it uses has been built.
        // Off a terminal there is no thread and nothing is drawn.
        if (shown_) clock_ = std::jthread([this](std::stop_token stop) { tick(stop); });
    }
    ~RowBar() { stopClock(); }
    // Called without mutex() held: the clock takes it to end.
    void stopClock() {
        // Makes a second call harmless, such as the destructor's after an explicit stop, and
        // covers the case where no clock was started.
        if (!clock_.joinable()) return;
        clock_.request_stop();
        woken_.notify_all();
        clock_.join();
    }
    std::mutex& mutex() { return mutex_; }
    void begun(const ManifestRow& row) {
        current_ = row.output.filename().string();
        draw();
    }
    // Rows of every state count as done, so the bar also moves on for skipped and failed ones.
    void ended(const RowResult& r) {
        ++done_;
        if (r.state == RowState::Marked) ++marked_;
        // Wall time over rows ended, so the effect of parallel threads is already in it: 10 rows
        // in 200 s give 20 s a row, however many ran at once.
        pace_ = seconds() / static_cast<double>(done_);
        draw();
    }
    // Wipes the bar so that a line can be printed in its place.
    void wipe() const {
        if (shown_) std::fputs("\r\033[K", stderr);
    }

private:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    void tick(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        // The predicate never holds, so each wait ends by the one-second timeout or by a stop
        // request, and the check below tells them apart. The mutex is released during the wait and
        // held again while drawing.
        while (!woken_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; })) {
            if (stop.stop_requested()) return;
            if (done_ < total_) draw();
        }
    }
    void draw() const {
        if (!shown_) return;
        constexpr int kWidth = 24;
        // The product is taken before the division so that whole numbers suffice: 5 of 40 rows
        // fill 24 * 5 / 40 = 3 cells. An empty shard shows a full bar and avoids dividing by zero.
        const int filled = total_ == 0 ? kWidth : static_cast<int>(kWidth * done_ / total_);
        const double elapsed = seconds();
        std::string left = "estimating";
        // No estimate is given until a row has been marked, as skipped rows alone say little about
        // how long marking takes. At 20 s a row, 30 rows and 250 s elapsed, 600 - 250 = 350 s
        // shows as about 5m50s left. When a row overruns the estimate, it stays at zero.
        if (marked_ > 0) {
            // The whole run at the pace of the rows ended so far, less what has passed since.
            left = "about " + clock(std::max(0.0, pace_ * static_cast<double>(total_) - elapsed)) + " left";
        }
        // The clearing sequence at the end removes what a longer previous line would leave behind.
        std::fprintf(stderr, "\r[%s%s] %zu/%zu rows, %s, %s, %s elapsed\033[K",
                     std::string(filled, '#').c_str(), std::string(kWidth - filled, '-').c_str(), done_,
                     total_, current_.c_str(), left.c_str(), clock(elapsed).c_str());
        std::fflush(stderr);
    }
    // These counters, current_ and pace_ change only under mutex_, because worker threads update
    // them while the clock reads them.
    std::size_t total_, done_ = 0, marked_ = 0;
    bool shown_;
    std::string current_;
    double pace_ = 0.0;  // seconds a row, as of the last row ended
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    // The _any kind is needed: it is the one whose waits accept a stop token.
    std::condition_variable_any woken_;
    std::jthread clock_;  // last: stopped before the rest goes
};

// Checks the arguments and the manifest before any thread or signal handler exists, runs the batch
// with callbacks that report each row, then prints the totals and picks the exit status. The
// callbacks refer to locals of this function, which outlive the runBatch call.
int runBatchCommand(const BatchArgs& a) {
    const auto started = std::chrono::steady_clock::now();
    auto shard = parseShard(a.shard);
    if (!shard) return failWith(shard.failure());
    if (a.jobs < 0) return failWith(ErrorKind::Usage, "batch: --jobs takes a number of threads, 1 or more");
    auto manifest = readManifest(a.manifest);
    if (!manifest) return failWith(manifest.failure());

    std::size_t total = 0;
    // Counts only this shard's rows, so that the bar and the thread limit follow the work done
    // here.
    for (const ManifestRow& row : manifest->rows) total += shard->takes(row.number) ? 1 : 0;
    RowBar bar(total);
    bool outputFailed = false;
    BatchOptions options;
    options.shard = *shard;
    // Worked out here so that the summary can print the number after capping: 8 jobs asked for 3
    // rows become at most 3.
    options.jobs = poolThreads(total, a.jobs == 0 ? defaultJobs() : a.jobs);
    options.cancel = &stopAsked;
    options.started = [&bar](const ManifestRow& row) {
        const std::lock_guard hold(bar.mutex());
        bar.begun(row);
    };
    options.finished = [&](const RowResult& r) {
        // Held through printing and redrawing, so that lines from different rows cannot mix with
        // each other or with the bar.
        const std::lock_guard hold(bar.mutex());
        // The bar is wiped before the row's line is printed and drawn again by ended, which each
        // path through this callback must reach to keep the count right.
        bar.wipe();
        const ManifestRow& row = *r.row;
        if (a.json) {
            nlohmann::json j = {{"row", row.number},
                                {"line", row.line},
                                {"status", stateName(r.state)},
                                {"elapsed_ms", r.elapsedMs}};
            putPath(j, "cover", row.cover.string());
            putPath(j, "output", row.output.string());
            if (r.error) j["error"] = jsonText(r.error->message);
            // The mark's figures are written only for a row marked in this run.
            if (r.state == RowState::Marked) {
                j["bytes"] = r.mark.payloadBytes;
                j["strength"] = std::string(strengthName(row.strength));
                j["repetitions"] = r.mark.repetitions;
                // JSON has no infinity or NaN, so a ratio that is not finite is written as null.
                j["snr_db"] = std::isfinite(r.mark.snrDb) ? nlohmann::json(r.mark.snrDb) : nlohmann::json();
            }
            // A failed write is remembered and the batch goes on; it decides the exit status at
            // the end.
            if (!printJson(j)) outputFailed = true;
        } else if (r.state == RowState::NotBegun) {
            bar.ended(r);
            return;  // counted in the summary, not a line each
        } else if (r.state == RowState::Failed) {
            std::fprintf(stderr, "sonavell-cli: row %zu (line %zu): %s\n", row.number, row.line,
                         r.error->message.c_str());
        } else if (r.state == RowState::Marked) {
            std::printf("row %zu: marked %s (%zu bytes, %s, SNR %.1f dB, %lld ms)\n", row.number,
                        row.output.c_str(), r.mark.payloadBytes,
                        std::string(strengthName(row.strength)).c_str(), r.mark.snrDb,
                        static_cast<long long>(r.elapsedMs));
            // Sends the line out as its row ends, also when standard output is a pipe or a file
            // and would be buffered.
            std::fflush(stdout);
        } else {
            std::printf("row %zu: skipped %s (already complete)\n", row.number, row.output.c_str());
            std::fflush(stdout);
        }
        bar.ended(r);
    };
    std::vector<RowResult> results;
    {
        // The block limits the handlers to the batch itself, so during the summary the signals act
        // as they did before.
        const StopSignalsStopBatch signals;
        results = runBatch(*manifest, options);
    }
    // The clock must end before the last wipe, or it could draw the bar again after it while some
    // rows are not done.
    bar.stopClock();
    bar.wipe();

    std::size_t marked = 0, skipped = 0, failed = 0, notBegun = 0;
    const Error* first = nullptr;
    for (const RowResult& r : results) {
        marked += r.state == RowState::Marked ? 1 : 0;
        skipped += r.state == RowState::Skipped ? 1 : 0;
        notBegun += r.state == RowState::NotBegun ? 1 : 0;
        if (r.state == RowState::Failed) {
            ++failed;
            // Points into results, which must therefore stay unchanged until the exit status has
            // been taken from it.
            if (first == nullptr) first = &*r.error;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string left = notBegun > 0 ? ", " + std::to_string(notBegun) + " not begun" : std::string();
    // With --json the summary goes to stderr, so that standard output holds nothing but the row
    // objects.
    std::fprintf(a.json ? stderr : stdout,
                 "%zu marked, %zu skipped, %zu failed%s of %zu rows (shard %zu/%zu, %d jobs) in %.1f s\n",
                 marked, skipped, failed, left.c_str(), results.size(), shard->k, shard->n, options.jobs,
                 seconds);
    // The order of the checks sets which status wins: a failed write to standard output first,
    // then a stop by signal, then the first failed row.
    if (Status s = flushStream(); !s || outputFailed)
        return failWith(ErrorKind::Output, "cannot write to standard output");
    if (stopAsked.load())
        return failWith(ErrorKind::Cancelled, std::string("batch: stopped by ") +
                                                  (stopSignal.load() == SIGTERM ? "SIGTERM" : "Ctrl-C") +
                                                  "; run it again to mark the rows left");
    // The first failed row's kind gives the status; its line was printed with the others.
    return first != nullptr ? exitStatus(first->kind) : kOk;
}

}  // namespace

Run addBatch(CLI::App& app) {
    // The options are bound to these fields by reference and filled in after this function has
    // returned. Shared ownership, passed on to the returned callable, keeps them alive until the
    // command runs.
    auto o = std::make_shared<BatchArgs>();
    CLI::App* cmd =
        app.add_subcommand("batch", "Mark many copies in robust mode, one per row of a CSV manifest");
    cmd->add_option("MANIFEST", o->manifest,
                    "CSV file with the header cover,output,watermark[,strength][,mode]")
        ->required()
        ->check(kNonEmpty);
    cmd->add_option(
        "--jobs", o->jobs,
        "rows marked at once, one thread each (default: the CPUs this process may use, as taskset "
        "or a scheduler allows; at most 4 per CPU and one per row)");
    cmd->add_option("--shard", o->shard, "K/N: only every N-th row, starting at row K (default 1/1)");
    cmd->add_flag("--json", o->json, "one JSON object per row on stdout; the summary goes to stderr");
    cmd->footer(
        "A watermark is a .txt or .gif file or text:THE TEXT; strength is gentle, normal (default) or dense\n"
        "and mode, when given, robust (either in any case). A quoted field is taken exactly as written;\n"
        "elsewhere a quote is a plain character. Relative paths are taken from the manifest's folder, and\n"
        "\".mp3\" is added to an output name without it (a name ending .wav or .flac is written in that\n"
        "format). A cover is any audio file FFmpeg reads. A row whose output is complete (recorded in\n"
        ".NAME.mp3.batch beside it, and unchanged since) is skipped; a failed row is reported and the "
        "others\n"
        "go on. A row fails, before anything is written, when its output is a file some row reads (a cover,\n"
        "a watermark file, the manifest) or one an earlier row writes, also through links. The exit status\n"
        "is that of the first failed row (2 for a bad value in the manifest, 3 for a missing cover, 5 for "
        "an\n"
        "output clash). Ctrl-C or SIGTERM lets the rows under way finish, begins no more and exits with "
        "130;\n"
        "a second one ends the program at once (an output is whole or absent either way).\n"
        "JSON fields: row, line, cover, output, status (marked, skipped, failed or not_begun), elapsed_ms,\n"
        "error (failed), bytes, strength, repetitions, snr_db (marked).");
    return [o] { return runBatchCommand(*o); };
}

}  // namespace sonavell::cli
