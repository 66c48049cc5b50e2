#pragma once
// What the commands share at the edge: "-" for standard input and output, the held console lines, JSON
// on stdout, and the option checks.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ConsoleSink.h"
#include "base/PcmFormat.h"
#include "base/Result.h"
#include "base/TaskControl.h"

namespace sonavell {
struct Verdict;
}

namespace sonavell::cli {

// Where a file argument is read whole: "-" is standard input, copied once into a temporary file that
// goes when the object goes (the readers take a path and the capacity rule takes a file size).
class Input {
public:
    static Result<Input> open(const std::string& arg);
    Input(Input&& other) noexcept;
    Input& operator=(Input&&) = delete;
    Input(const Input&) = delete;
    ~Input();
    const std::filesystem::path& path() const { return path_; }
    bool isStdin() const { return spooled_; }

private:
    Input(std::filesystem::path path, bool spooled) : path_(std::move(path)), spooled_(spooled) {}
    std::filesystem::path path_;
    bool spooled_ = false;
};

// An error about the spooled copy of standard input names "-", as the user wrote it.
Error namingArg(Error e, const Input& input, const std::string& arg);

// Standard input is read once: two inputs given as "-" are a usage error ("extract: --marked and
// --original cannot both be standard input"), empty when at most one is.
std::string stdinOnce(const std::string& command,
                      std::initializer_list<std::pair<const char*, const std::string*>> inputs);

// Flushes `stream` (standard output, or stderr where the watermark took stdout); fails (kind Output, "cannot
// write to standard output") when it is closed or full.
Status flushStream(std::FILE* stream = stdout);

// All bytes to standard output; fails when stdout is closed or full.
Status writeStdout(std::span<const uint8_t> bytes);
Status copyFileToStdout(const std::filesystem::path& file);

// The console lines of a command (the decoded path, "Input format: ...", "Writing ...", "Mark = ..."):
// diagnostics, so they go to stderr, and only once the command succeeds, so that a failure leaves its
// one error line alone. A line naming the spooled copy of standard input names "-" instead. The error
// console's lines are dropped: a failure is the command's one error line.
class Console final : public ConsoleSink {
public:
    void line(const std::string& text) override { lines_.push_back(text); }
    void errorLine(const std::string&) override {}
    // Several lines at once, each ended by '\n'.
    void lines(const std::string& block);
    void showAs(const std::filesystem::path& file, std::string shown);
    void flush();

private:
    std::vector<std::string> lines_;
    std::vector<std::pair<std::string, std::string>> renames_;
};

// The files a command reads whole, opened by one rule: "-" is standard input (see Input), and its
// console lines and errors name "-" instead of the spooled copy. Check stdinOnce first.
class Inputs {
public:
    explicit Inputs(Console& console) : console_(console) {}
    // The path the readers take for `arg`; kind Input when standard input cannot be copied.
    Result<std::filesystem::path> open(const std::string& arg);
    Error named(Error e) const;

private:
    Console& console_;
    std::vector<std::pair<Input, std::string>> opened_;
};

// An audio file argument ("-": standard input) decoded whole as BacaMP32 decodes it, its decoded-path line
// held by `console` (naming "-" for standard input).
struct DecodedInput {
    PcmBytes pcm;
    PcmFormat format;
};
Result<DecodedInput> decodeInput(const std::string& arg, Console& console);
// The figures of any audio the gateway reads (ManipulasiMP3::countAnyAudio), audio stream `stream` (-1: the
// first), without its PCM; `source` says what was read ("MPEG audio", "WAVE", "aac in mov,mp4,...", ...).
struct MeasuredInput {
    std::int64_t pcmBytes = 0;
    PcmFormat format;
    std::string source;
};
Result<MeasuredInput> measureAnyInput(const std::string& arg, Console& console, int stream = -1);

// The verdict as extract --json gives it in every mode: matches, differing_bits, total_bits, text, ...
nlohmann::json verdictJson(const Verdict& verdict);

// JSON strings are Unicode and a Linux file name is bytes. A string as JSON carries it: itself when it is
// valid UTF-8, else each byte outside a valid UTF-8 sequence replaced by U+FFFD.
std::string jsonText(std::string_view text);
// object[field] = the file name as jsonText gives it; a name that is not valid UTF-8 also gets its exact
// bytes in object[field + "_bytes"], as hexadecimal (two lowercase digits a byte), so a script can find it.
void putPath(nlohmann::json& object, const std::string& field, const std::string& path);

// One JSON object on one line (no line break), a string that is not UTF-8 shown as jsonText shows it.
std::string jsonLine(const nlohmann::json& object);
// One JSON object on one line of stdout.
Status printJson(const nlohmann::json& object);
// A printf line as a string.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Milliseconds from started until now, for the result lines and the JSON's elapsed_ms.
inline long long msSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
        .count();
}

// Option checks: a value that is not empty.
extern const CLI::Validator kNonEmpty;

// On a terminal, "what: NN %" on stderr, redrawn as a task reports through control() and wiped when the
// object goes; when stderr is not a terminal it prints nothing.
class ProgressLine {
public:
    explicit ProgressLine(std::string what);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    const TaskControl& control() const { return control_; }

private:
    std::string what_;
    std::atomic<int> shown_{-1};  // the per cent on the line, -1 before the first
    TaskControl control_;
};

}  // namespace sonavell::cli
