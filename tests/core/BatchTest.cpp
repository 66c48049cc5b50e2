// Batch marking around the user's files, run as sonavell-cli batch: the status a row's fault gives, two rows
// never writing one file, the threads it runs on, what a killed run leaves and what a rerun removes, and
// Ctrl-C and SIGTERM alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/AtomicFile.h"
#include "catalogue/Manifest.h"
#include "catalogue/WorkPool.h"
#include "support/JsonLines.h"
#include "support/MusicLike.h"
#include "support/TestSupport.h"

extern char** environ;

namespace sonavell {
namespace {

namespace fs = std::filesystem;
using test::jsonLines;
using test::runProcess;
using test::TempDir;

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string readText(const fs::path& file) {
    const auto bytes = test::readBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// A batch run in the background: stdout and stderr go to files in `dir`; `namedTemporaries` makes its files
// take the path of a file system without O_TMPFILE.
class BatchProcess {
public:
    BatchProcess(const std::vector<std::string>& args, const fs::path& dir, bool namedTemporaries = false)
        : out_(dir / "batch.out"), err_(dir / "batch.err") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        if (namedTemporaries) env.emplace_back("SONAVELL_TEST_NO_O_TMPFILE=1");
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BatchProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    BatchProcess(const BatchProcess&) = delete;
    BatchProcess& operator=(const BatchProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int sig) const { ::kill(pid_, sig); }
    // The wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    // True, with the wait status, once it has ended.
    bool exited(int& status) {
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }
    std::string out() const { return readText(out_); }
    std::string err() const { return readText(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
};

// Each fault of a row gives the status README documents, before anything is written, and the summary
// counts every row.
TEST(BatchCli, ARowsFaultGivesItsStatus) {
    TempDir dir;
    writeText(dir / "a.mp3", "the user's original");
    struct Case {
        const char* rows;
        int status;
        const char* says;
        std::size_t rows_;
    };
    const std::vector<Case> cases = {
        {"a.mp3,o1,text:Carol 5\" floppy,loud\na.mp3,o2,text:Bob,LOUD\n", 2,
         "row 1 (line 2): strength 'loud'", 2},
        {"a.mp3,o1,text:x,,echo\n", 2, "mode 'echo' is not supported", 1},
        {"a.mp3,o1,\"text:Eve\na.mp3,o2,text:Frank,loud\n", 2, "a quoted field is never closed", 2},
        {"b.mp3,a,text:x\na.mp3,o2,text:y,loud\n", 5, "a.mp3 is row 2 (line 3)'s cover", 2},
        {"missing.mp3,o1,text:x\n", 3, "missing.mp3", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        writeText(dir / "m.csv", std::string("cover,output,watermark,strength,mode\n") + c.rows);
        const auto r = runProcess({SONAVELL_CLI, "batch", (dir / "m.csv").string()});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("0 marked, 0 skipped, " + std::to_string(c.rows_) + " failed of " +
                             std::to_string(c.rows_) + " rows"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(readText(dir / "a.mp3"), "the user's original");
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a.mp3", "m.csv"}));
    }
}

// Two rows reaching one file through a symlinked folder: the later fails, naming the earlier, on every
// run, so the copy never flips to the other recipient.
TEST(BatchCli, TwoRowsNeverWriteOneFile) {
    TempDir dir;
    test::writeMp3(dir / "one.mp3", test::musicPcm(44100, 2, 8.0, 21), 44100, 2);
    fs::create_directories(dir / "out");
    fs::create_directory_symlink("out", dir / "link");
    writeText(dir / "m.csv",
              "cover,output,watermark\none.mp3,out/copy,text:Alice\none.mp3,link/copy,text:Bob\n");
    for (int run = 0; run < 2; ++run) {
        const auto r = runProcess({SONAVELL_CLI, "batch", "--jobs", "2", (dir / "m.csv").string()});
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_NE(r.err.find("row 2 (line 3): row 1 (line 2) already writes"), std::string::npos) << r.err;
        const auto x =
            runProcess({SONAVELL_CLI, "extract", "--robust", "--marked", (dir / "out/copy.mp3").string(),
                        "--original", (dir / "one.mp3").string()});
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(x.out, "Alice");
    }
}

// The default is what the CPU set allows, not the machine's cores; a huge --jobs is capped at 4 a CPU and
// one a row.
TEST(BatchCli, JobsFollowTheAllowedCpus) {
    TempDir dir;
    std::string rows = "cover,output,watermark\n";
    for (int i = 0; i < 50; ++i) rows += "missing.mp3,o" + std::to_string(i) + ",text:x\n";
    writeText(dir / "fifty.csv", rows);
    writeText(dir / "three.csv", "cover,output,watermark\nm.mp3,a,text:x\nm.mp3,b,text:x\nm.mp3,c,text:x\n");

    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    const int cpus = CPU_COUNT(&all);
    struct Case {
        bool oneCpu;
        std::vector<std::string> args;
        std::string jobs;
    };
    const std::vector<Case> cases = {
        {true, {"three.csv"}, "1 jobs"},
        {true, {"--jobs", "100000", "fifty.csv"}, "4 jobs"},
        {false, {"--jobs", "100000", "three.csv"}, "3 jobs"},
        {false, {"fifty.csv"}, std::to_string(std::min(cpus, 50)) + " jobs"},
    };
    for (const Case& c : cases) {
        // The child inherits this thread's CPU set.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (c.oneCpu) {
            ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        }
        std::vector<std::string> args = {SONAVELL_CLI, "batch"};
        for (const std::string& a : c.args)
            args.push_back(a == "fifty.csv" || a == "three.csv" ? (dir / a).string() : a);
        const auto r = runProcess(args);
        ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.out.find(", " + c.jobs + ")"), std::string::npos) << r.out;
    }
    EXPECT_EQ(poolThreads(0, 8), 1);
    EXPECT_LE(poolThreads(1'000'000, 1'000'000), maxJobs());
}

// A batch killed while it writes on such a file system leaves its temporary file; the rerun removes it and
// marks the row.
TEST(BatchCli, RerunRemovesWhatAKilledRunLeft) {
    TempDir dir;
    test::writeMp3(dir / "long.mp3", test::musicPcm(44100, 2, 60.0, 31), 44100, 2);
    writeText(dir / "m.csv", "cover,output,watermark\nlong.mp3,out/copy,text:Alice\n");
    fs::create_directories(dir / "out");
    const auto leftovers = [&] {
        std::set<std::string> names;
        for (const std::string& n : entries(dir / "out"))
            if (n.starts_with(".copy.mp3.tmp-")) names.insert(n);
        return names;
    };
    {
        BatchProcess run({SONAVELL_CLI, "batch", (dir / "m.csv").string()}, dir.path(), true);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(test::waitUntil([&] { return !leftovers().empty(); }, std::chrono::seconds(120),
                                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
        run.signal(SIGKILL);
        run.wait();
    }
    ASSERT_EQ(leftovers().size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "out/copy.mp3"));

    const auto again = runProcess({SONAVELL_CLI, "batch", (dir / "m.csv").string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(leftovers(), std::set<std::string>{});
    EXPECT_EQ(entries(dir / "out"), (std::set<std::string>{"copy.mp3", ".copy.mp3.batch"}));
}

// SIGTERM, what a scheduler sends at its time limit, stops a batch as Ctrl-C does: the row under way
// finishes, no more begin, and those are counted as not begun, not failed; a second signal ends it at once.
TEST(BatchCli, SigtermAndCtrlCStopAlike) {
    struct Case {
        std::vector<int> signals;
        bool json;
    };
    const std::vector<Case> cases = {{{SIGINT}, false}, {{SIGTERM}, true}, {{SIGINT, SIGTERM}, false}};
    // Row 1 is long and the signals come while it writes (its temporary file is named to be seen), so it
    // is under way then whatever the build's speed; the seven short rows after it are not begun.
    TempDir covers;
    test::writeMp3(covers / "song.mp3", test::musicPcm(44100, 2, 6.0, 41), 44100, 2);
    test::writeMp3(covers / "long.mp3", test::musicPcm(44100, 2, 90.0, 42), 44100, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.signals.front()) + (c.signals.size() > 1 ? " twice" : ""));
        TempDir dir;
        fs::create_directories(dir / "out");
        std::string rows = "cover,output,watermark\n";
        for (int i = 1; i <= 8; ++i)
            rows += (covers / (i == 1 ? "long.mp3" : "song.mp3")).string() + ",out/r" + std::to_string(i) +
                    ",text:R" + std::to_string(i) + "\n";
        writeText(dir / "m.csv", rows);
        const auto temporaries = [&] {
            std::set<std::string> names;
            for (const std::string& n : entries(dir / "out"))
                if (n.find(".tmp-") != std::string::npos) names.insert(n);
            return names;
        };
        std::vector<std::string> args = {SONAVELL_CLI, "batch", "--jobs", "1"};
        if (c.json) args.push_back("--json");
        args.push_back((dir / "m.csv").string());
        BatchProcess run(args, dir.path(), true);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(test::waitUntil([&] { return !temporaries().empty(); }, std::chrono::seconds(120),
                                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
        run.signal(c.signals[0]);
        // The first is acknowledged at once; the second ends the program.
        ASSERT_TRUE(
            test::waitUntil([&] { return run.err().find("again to stop at once") != std::string::npos; }));
        if (c.signals.size() > 1) run.signal(c.signals[1]);
        const int status = run.wait();
        if (c.signals.size() > 1) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signals[1]) << run.err();
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 130) << run.err();
            EXPECT_EQ(temporaries(), std::set<std::string>{});
            const std::string summary = c.json ? run.err() : run.out();
            EXPECT_NE(summary.find("1 marked, 0 skipped, 0 failed, 7 not begun of 8 rows"), std::string::npos)
                << summary;
            EXPECT_NE(run.err().find(c.signals[0] == SIGTERM ? "stopped by SIGTERM" : "stopped by Ctrl-C"),
                      std::string::npos)
                << run.err();
            EXPECT_EQ(run.err().find("sonavell-cli: row"), std::string::npos) << run.err();
            if (c.json) {
                std::multiset<std::string> statuses;
                for (const auto& j : jsonLines(run.out())) statuses.insert(j["status"].get<std::string>());
                EXPECT_EQ(statuses.count("marked"), 1u);
                EXPECT_EQ(statuses.count("not_begun"), 7u);
                EXPECT_EQ(statuses.size(), 8u);
            }
        }
        // Whole or absent: a rerun marks what is left, finds row 1 complete or marks it again, and
        // removes what a killed writer left.
        const auto rerun = runProcess({SONAVELL_CLI, "batch", "--jobs", "2", (dir / "m.csv").string()});
        EXPECT_EQ(rerun.status, 0) << rerun.err;
        EXPECT_NE(rerun.out.find(" 0 failed of 8 rows"), std::string::npos) << rerun.out;
        EXPECT_EQ(temporaries(), std::set<std::string>{});
    }
}

}  // namespace
}  // namespace sonavell
