#pragma once
// Errors as values: a Result holds either a value or an Error, which carries its kind and its message.
// Only the outermost layer prints an error; the kind tells it how (the command line's exit status, a
// window's console line).
#include <string>
#include <utility>
#include <variant>

namespace sonavell {

// What went wrong, as far as a caller reacts to it. The codecs and helpers below the task layer leave it
// `Failed`; the layer that knows what the failing step was for gives the kind.
enum class ErrorKind {
    Failed,     // not classified
    Usage,      // a wrong option or value on the command line
    ReadAudio,  // an audio file could not be opened, read or decoded (the read failures of ManipulasiMP3)
    Input,      // an input file is missing or unreadable, or the inputs do not belong together
    Watermark,  // the watermark is empty or too large, does not fit the audio, or is not found in it
    Output,     // an output file could not be written (the save failures of ManipulasiMP3)
    Playback,   // no sound output, or it failed while playing
    Cancelled,  // the caller asked the work to stop
};

struct Error {
    explicit Error(std::string m) : message(std::move(m)) {}
    Error(ErrorKind k, std::string m) : kind(k), message(std::move(m)) {}
    Error(ErrorKind k, std::string m, int errnum) : kind(k), message(std::move(m)), code(errnum) {}

    ErrorKind kind = ErrorKind::Failed;
    std::string message;
    // The system's errno where a system call failed (0 otherwise): a front end words the reason in its own
    // language from it, not from the English text in `message`.
    int code = 0;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }
inline Error fail(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).message; }
    ErrorKind kind() const { return std::get<1>(v_).kind; }
    // The whole error, to pass on with its kind.
    const Error& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// Result of an operation that yields nothing but may fail.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : failed_(true), error_(std::move(error)) {}
    static Status success() { return {}; }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.message; }
    ErrorKind kind() const { return error_.kind; }
    const Error& failure() const { return error_; }

private:
    bool failed_ = false;
    Error error_{std::string()};
};

}  // namespace sonavell
