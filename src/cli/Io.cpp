/*
 * Gives the commands their shared input and output: "-" as standard input, diagnostics held back,
 * JSON on stdout and a progress line. Input::open spools "-" into a temporary file; Inputs keeps
 * that Input alive and registers its path with the Console, so that held lines and errors show "-"
 * instead. The file goes when its Inputs goes, so read it before then. Result bytes go straight to
 * the stdout descriptor once stdio's buffer is emptied, which keeps the two in order.
 */
#include "cli/Io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "audio/ManipulasiMP3.h"
#include "base/FileHandle.h"
#include "watermark/shared/Verdict.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell::cli {

namespace fs = std::filesystem;

namespace {

// A write may take fewer bytes than asked, so the rest is offered again: 65536 bytes of which
// 40000 are accepted leave 25536. A result of 0 counts as failure, since retrying it could loop
// forever.
Status writeAll(int fd, std::span<const uint8_t> bytes, const std::string& what) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(what + ": write failed (" + std::strerror(errno) + ")");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return Status::success();
}

}  // namespace

Status flushStream(std::FILE* stream) {
    if (std::fflush(stream) != 0) return fail(ErrorKind::Output, "cannot write to standard output");
    return Status::success();
}

// The spooled copy is deleted when inputs goes out of scope, so the PCM is decoded in full before
// the return. The format is dereferenced only after BacaMP32 has succeeded.
Result<DecodedInput> decodeInput(const std::string& arg, Console& console) {
    Inputs inputs(console);
    auto path = inputs.open(arg);
    if (!path) return path.failure();
    ManipulasiMP3 audio(&console);
    auto pcm = audio.BacaMP32(*path);
    if (!pcm) return inputs.named(pcm.failure());
    return DecodedInput{std::move(*pcm), *audio.getAudioFormat()};
}

Result<MeasuredInput> measureAnyInput(const std::string& arg, Console& console, int stream) {
    Inputs inputs(console);
    auto path = inputs.open(arg);
    if (!path) return path.failure();
    ManipulasiMP3 audio(&console);
    auto bytes = audio.countAnyAudio(*path, stream);
    if (!bytes) return inputs.named(bytes.failure());
    return MeasuredInput{*bytes, *audio.getAudioFormat(), audio.getSourceKind()};
}

Result<Input> Input::open(const std::string& arg) {
    if (arg != "-") return Input(arg, false);
    std::string name = (fs::temp_directory_path() / "sonavell-stdin-XXXXXX").string();
    // mkstemp creates the file and writes the chosen name over the X's in name, so the path is
    // final only after this call.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return fail(std::string("standard input: cannot make a temporary copy (") + std::strerror(errno) +
                    ")");
    Input input(name, true);  // removes the copy on every path from here
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return fail(std::string("standard input: read failed (") + std::strerror(errno) + ")");
        }
        if (n == 0) break;
        if (Status s = writeAll(fd, std::span<const uint8_t>(chunk, static_cast<std::size_t>(n)),
                                "standard input's temporary copy");
            !s) {
            ::close(fd);
            return s.failure();
        }
    }
    ::close(fd);
    return input;
}

// Replaces every occurrence of the temporary path. The search resumes after the inserted text, so
// an arg that contained the path could not be replaced without end.
Error namingArg(Error e, const Input& input, const std::string& arg) {
    if (!input.isStdin()) return e;
    const std::string spooled = input.path().string();
    for (std::size_t at = e.message.find(spooled); at != std::string::npos;
         at = e.message.find(spooled, at + arg.size()))
        e.message.replace(at, spooled.size(), arg);
    return e;
}

// A failure to open becomes kind Input, whatever kind it had. The path is copied out before the
// Input moves into opened_, which from then on decides how long the temporary file lives.
Result<fs::path> Inputs::open(const std::string& arg) {
    auto input = Input::open(arg);
    if (!input) return fail(ErrorKind::Input, input.error());
    fs::path path = input->path();
    if (input->isStdin()) console_.showAs(path, arg);
    opened_.emplace_back(std::move(*input), arg);
    return path;
}

Error Inputs::named(Error e) const {
    for (const auto& [input, arg] : opened_) e = namingArg(std::move(e), input, arg);
    return e;
}

std::string stdinOnce(const std::string& command,
                      std::initializer_list<std::pair<const char*, const std::string*>> inputs) {
    std::vector<const char*> named;
    for (const auto& [option, value] : inputs) {
        if (*value == "-") named.push_back(option);
    }
    if (named.size() < 2) return {};
    std::string line = command + ": ";
    // The last name is joined with "and", those before it with commas: "A and B", or "A, B and C".
    for (std::size_t i = 0; i < named.size(); ++i)
        line += std::string(i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
    return line + " cannot both be standard input; give a file for one of them";
}

// Just one object may own the temporary file: clearing the source's flag stops its destructor from
// deleting what the new object now uses. Returning an Input and growing opened_ both rely on this.
Input::Input(Input&& other) noexcept : path_(std::move(other.path_)), spooled_(other.spooled_) {
    other.spooled_ = false;
}

Input::~Input() {
    if (!spooled_) return;
    std::error_code ec;
    fs::remove(path_, ec);
}

// The write bypasses stdio, so text that printf has buffered must go out first or it would appear
// after these bytes.
Status writeStdout(std::span<const uint8_t> bytes) {
    std::fflush(stdout);
    return writeAll(STDOUT_FILENO, bytes, "standard output");
}

Status copyFileToStdout(const fs::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(file.string() + ": cannot open (" + std::strerror(errno) + ")");
    std::fflush(stdout);
    uint8_t chunk[65536];
    Status result;
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = fail(file.string() + ": read failed (" + std::strerror(errno) + ")");
            break;
        }
        if (n == 0) break;
        result = writeAll(STDOUT_FILENO, std::span<const uint8_t>(chunk, static_cast<std::size_t>(n)),
                          "standard output");
        if (!result) break;
    }
    return result;
}

// A final line break adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the
// blank line between them.
void Console::lines(const std::string& block) {
    std::size_t at = 0;
    while (at < block.size()) {
        const std::size_t end = block.find('\n', at);
        lines_.push_back(block.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
}

void Console::showAs(const fs::path& file, std::string shown) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(file, ec), ec);
    renames_.emplace_back(canonical.string(), std::move(shown));
}

// A line is swapped only when the whole of it equals a registered path. Renames are applied here,
// so showAs may come before or after the line; they outlast the flush, the lines do not.
void Console::flush() {
    for (const std::string& text : lines_) {
        std::string shown = text;
        for (const auto& [from, to] : renames_) {
            if (shown == from) shown = to;
        }
        std::fprintf(stderr, "%s\n", shown.c_str());
    }
    std::fflush(stderr);
    lines_.clear();
}

// Without a terminal no callback is set, so shown_ stays -1 and the destructor prints nothing. The
// callback holds this, so the object must outlive the task that reports through it.
ProgressLine::ProgressLine(std::string what) : what_(std::move(what)) {
    if (::isatty(STDERR_FILENO) != 1) return;
    control_.progress = [this](double fraction) {
        const int percent = static_cast<int>(fraction * 100.0);
        // The fraction is cut to a whole per cent, 0.426 giving 42, and the line is redrawn only
        // when that number changes. The exchange compares and stores in one step, even if threads
        // report at once.
        if (shown_.exchange(percent) == percent) return;
        std::fprintf(stderr, "\r%s: %d %%", what_.c_str(), percent);
        std::fflush(stderr);
    };
}

ProgressLine::~ProgressLine() {
    if (shown_.load() < 0) return;
    std::fputs("\r\033[K", stderr);  // wipe the line before any result is printed
    std::fflush(stderr);
}

std::string jsonText(std::string_view text) {
    const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (isValidUtf8(bytes)) return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        // A valid sequence is 1 to 4 bytes and no shorter prefix of it is valid.
        std::size_t n = 1;
        while (n <= 4 && !(i + n <= bytes.size() && isValidUtf8(bytes.subspan(i, n)))) ++n;
        if (n <= 4) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // Only one byte is skipped, so a valid sequence right after a bad byte is kept: the
            // bytes 61 FF 62 give "a", U+FFFD, "b".
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
        }
    }
    return out;
}

void putPath(nlohmann::json& object, const std::string& field, const std::string& path) {
    const auto* p = reinterpret_cast<const uint8_t*>(path.data());
    if (isValidUtf8(std::span(p, path.size()))) {
        object[field] = path;
        return;
    }
    object[field] = jsonText(path);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t b : std::span(p, path.size())) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    object[field + "_bytes"] = hex;
}

std::string jsonLine(const nlohmann::json& object) {
    // A string no helper above went through is still never a reason to abort after the work is done.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status printJson(const nlohmann::json& object) {
    const std::string text = jsonLine(object) + "\n";
    return writeStdout(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The first vsnprintf only measures and the second fills a string of that length, its NUL landing
// on the string's own terminator. Measuring uses up args, hence the copy. A format error gives an
// empty string.
std::string formatted(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// A CLI11 validator returns the error text; an empty string means the value is accepted.
const CLI::Validator kNonEmpty(
    [](const std::string& value) { return value.empty() ? std::string("is empty") : std::string(); }, "");

nlohmann::json verdictJson(const Verdict& verdict) {
    nlohmann::json j = {{"matches", verdict.matches()},
                        {"differing_bits", verdict.differing},
                        {"total_bits", verdict.total},
                        {"found_bytes", verdict.foundBytes},
                        {"expected_bytes", verdict.expectedBytes},
                        {"kinds_differ", verdict.kindsDiffer},
                        {"text", describeVerdict(verdict)}};
    // found_kind and expected_kind exist only when the kinds differ, so a reader of the JSON must
    // look at kinds_differ first.
    if (verdict.kindsDiffer) {
        const auto name = [](WatermarkKind k) { return k == WatermarkKind::text ? "text" : "image"; };
        j["found_kind"] = name(verdict.found);
        j["expected_kind"] = name(verdict.expected);
    }
    return j;
}

}  // namespace sonavell::cli
