#pragma once
// A fake sound output for tests: lines that record what a player does with them (format, bytes, the order
// of open/start/write/stop/drain/close, the thread), with faults and hooks per line.
//
//   RecordingOutput out;                       // or std::make_shared + sharedFactory for a window
//   out.options = {failingOpen()};             // the first line refuses to open
//   MyPlayer player(out.factory());
//   out.waitLog(0)->waitClosed();
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/AudioLine.h"
#include "base/PcmFormat.h"
#include "base/Result.h"
#include "support/TestSupport.h"

namespace sonavell::test {

using namespace std::chrono_literals;

inline std::atomic<int> eventClock{0};  // orders events across lines and threads

// Everything one line saw; outlives the line so a test can read it after Play.
struct LineLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;  // open, start, write, stop, drain, close
    std::vector<uint8_t> bytes;
    int writes = 0;
    PcmFormat format;
    std::string threadName;
    int openedAt = -1;
    int closedAt = -1;

    std::vector<std::string> eventsWithoutWrites() {
        std::lock_guard g(m);
        std::vector<std::string> out;
        std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                     [](auto& e) { return e != "write"; });
        return out;
    }
    bool waitClosed() {
        std::unique_lock g(m);
        return cv.wait_for(g, 60s, [&] { return closedAt >= 0; });
    }
    bool waitWrites(int n) {
        std::unique_lock g(m);
        return cv.wait_for(g, 60s, [&] { return writes >= n; });
    }
};

struct LineOptions {
    bool failOpen = false;
    int failAtWrite = 0;               // 0: never
    std::function<void(int)> onWrite;  // called with the write's number (1-based), before it returns
};

inline LineOptions failingOpen() {
    LineOptions o;
    o.failOpen = true;
    return o;
}
inline LineOptions failingWrite(int n) {
    LineOptions o;
    o.failAtWrite = n;
    return o;
}
inline LineOptions onWrite(std::function<void(int)> f) {
    LineOptions o;
    o.onWrite = std::move(f);
    return o;
}

class RecordingLine : public AudioLine {
public:
    RecordingLine(std::shared_ptr<LineLog> log, LineOptions options)
        : log_(std::move(log)), opt_(std::move(options)) {}

    Status open(const PcmFormat& format) override {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard g(log_->m);
        log_->events.push_back("open");
        log_->format = format;
        log_->threadName = name;
        log_->openedAt = eventClock++;
        if (opt_.failOpen) return fail("device busy");
        return {};
    }
    void start() override {
        running_ = true;
        record("start");
    }
    bool isRunning() const override { return running_; }
    Status write(std::span<const uint8_t> bytes) override {
        int n;
        {
            std::lock_guard g(log_->m);
            log_->events.push_back("write");
            log_->bytes.insert(log_->bytes.end(), bytes.begin(), bytes.end());
            n = ++log_->writes;
        }
        log_->cv.notify_all();
        if (opt_.onWrite) opt_.onWrite(n);
        if (n == opt_.failAtWrite) return fail("broken pipe");
        return {};
    }
    void stop() override {
        running_ = false;
        record("stop");
    }
    void drain() override { record("drain"); }
    void close() override {
        {
            std::lock_guard g(log_->m);
            log_->events.push_back("close");
            log_->closedAt = eventClock++;
        }
        log_->cv.notify_all();
    }

private:
    void record(const char* e) {
        std::lock_guard g(log_->m);
        log_->events.push_back(e);
    }
    std::shared_ptr<LineLog> log_;
    LineOptions opt_;
    bool running_ = false;
};

// A factory that hands out recording lines and keeps their logs; options per line, in order of creation
// (`later` for every line past those).
struct RecordingOutput {
    std::mutex m;
    std::vector<std::shared_ptr<LineLog>> logs;
    std::vector<LineOptions> options;
    LineOptions later;
    std::atomic<int> calls{0};

    Result<std::unique_ptr<AudioLine>> make() {
        ++calls;
        std::lock_guard g(m);
        auto log = std::make_shared<LineLog>();
        LineOptions o = logs.size() < options.size() ? options[logs.size()] : later;
        logs.push_back(log);
        return std::unique_ptr<AudioLine>(std::make_unique<RecordingLine>(log, std::move(o)));
    }
    // For a player that this object outlives.
    AudioLineFactory factory() {
        return [this] { return make(); };
    }
    // For a player that may outlive the test (a window's playback plays on after the window).
    static AudioLineFactory sharedFactory(std::shared_ptr<RecordingOutput> output) {
        return [output] { return output->make(); };
    }
    std::shared_ptr<LineLog> log(std::size_t i) {
        std::lock_guard g(m);
        return i < logs.size() ? logs[i] : nullptr;
    }
    std::shared_ptr<LineLog> waitLog(std::size_t i) {
        std::shared_ptr<LineLog> found;
        waitUntil([&] { return (found = log(i)) != nullptr; });
        return found;
    }
};

// A one-shot gate a line's write can wait on.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        {
            std::lock_guard g(m);
            open = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock g(m);
        cv.wait_for(g, 60s, [&] { return open; });
    }
};

}  // namespace sonavell::test
