#pragma once
// The leak report: one HTML document a label can act on, made from an identification. It names the found
// file (size, SHA-256, duration, format), the original (its catalogue entry and SHA-256), the recipient, the
// detector's figures and a bound on the chance that audio without this mark gives this answer. Both front
// ends write it through here.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "catalogue/Identify.h"

namespace sonavell {

// The SHA-256 of a file's bytes as 64 lower-case hex digits (libavutil's). The error's kind: Input.
Result<std::string> sha256OfFile(const std::filesystem::path& file);

// The robust detector accepts a payload only when a decoded header names a known type and exactly the
// length being folded, and the CRC-32 over header and payload matches. Per original tried it decodes on at
// most kPlacings placings x kSlotGrids slot grids x kRobustMaxBytes lengths, each one CRC-32 check that
// audio without this mark passes with chance 2^-32 (its decoded bits are as good as random).
inline constexpr int kMarkPlacings = 3;   // straight stretches; short runs at scale 1; at a pitch scale
inline constexpr int kMarkSlotGrids = 2;  // gentle/normal and dense
// The count of CRC-32 checks behind an answer, at most, for `originalsTried` originals.
double crcChecksBound(std::size_t originalsTried);
// The chance bound itself: checks x 2^-32, at most 1.
double falseAnswerBound(std::size_t originalsTried);

// Escapes & < > " ' for HTML text and attribute values.
std::string htmlEscape(std::string_view text);

struct LeakReportInput {
    std::filesystem::path suspect;
    IdentifyResult result;
    std::string version;  // the program's version
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now();
};

// The report as HTML. Reads the suspect and, when identified, the original for their SHA-256. The error's
// kind: Input (the suspect cannot be read).
Result<std::string> leakReportHtml(const LeakReportInput& input);

// leakReportHtml written to `target` (renamed into place when complete), and kept in `html` when given (a
// window prints it to PDF too). Refuses a target that is the suspect or the original. The error's kind:
// Input, Output.
Status writeLeakReport(const std::filesystem::path& target, const LeakReportInput& input,
                       std::string* html = nullptr);

}  // namespace sonavell
