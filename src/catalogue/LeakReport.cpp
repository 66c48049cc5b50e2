/*
 * Turns the result of an identification into one self-contained HTML page and writes it to disk.
 * writeLeakReport first refuses a target that would overwrite an input, then has leakReportHtml
 * build the page as a single string, and only then writes it. The page is built top to bottom from
 * small tables, and sections without data are left out. Values pass through htmlEscape on their
 * way into the markup, because file names and recipient texts can hold any characters. The suspect
 * must be readable for there to be a report, while an original that cannot be read only changes
 * one row.
 */
#include "catalogue/LeakReport.h"

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "base/AtomicFile.h"
#include "base/FileHandle.h"
#include "watermark/shared/WatermarkPayload.h"
#include "watermark/robust/RobustFraming.h"

namespace sonavell {

namespace {

namespace fs = std::filesystem;

// Lets a unique_ptr own memory from libavutil, which has to go back through av_free and not
// delete. The hash context is so released on the early returns too.
struct AvFree {
    void operator()(void* p) const { av_free(p); }
};

// The digits argument fills the * of the format: fixed(12.34, 1) gives "12.3". Output beyond 63
// characters would be cut by snprintf, not overrun the buffer.
std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string scientific(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2e", v);
    return buf;
}

// Uses gmtime_r, which fills the caller's own tm, where gmtime would share one static buffer
// between threads. Fractions of a second are dropped.
std::string utcTime(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// Rounds to whole seconds before splitting, so the seconds part never shows 60: 59.6 becomes 60
// and prints as "1:00 (59.6 s)". Minutes are not folded into hours, so 3725.4 prints as "62:05
// (3725.4 s)".
std::string duration(double seconds) {
    const long s = std::lround(seconds);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%ld:%02ld (%.1f s)", s / 60, s % 60, seconds);
    return buf;
}

// AV_BASE64_SIZE counts the closing NUL as well: 5 bytes need 8 characters and so a buffer of 9.
// The string is cut at that NUL afterwards, or it would end up inside the HTML. An encoder failure
// gives an empty string.
std::string base64(std::span<const uint8_t> bytes) {
    std::string out(AV_BASE64_SIZE(bytes.size()), '\0');
    if (av_base64_encode(out.data(), static_cast<int>(out.size()), bytes.data(),
                         static_cast<int>(bytes.size())) == nullptr)
        return {};
    out.resize(out.find('\0'));
    return out;
}

class Table {
public:
    void row(std::string_view name, const std::string& value) {
        html_ += "<tr><th>" + htmlEscape(name) + "</th><td>" + htmlEscape(value) + "</td></tr>\n";
    }
    // A value already HTML.
    void rawRow(std::string_view name, const std::string& html) {
        html_ += "<tr><th>" + htmlEscape(name) + "</th><td>" + html + "</td></tr>\n";
    }
    // Moves the collected rows out, so a table is taken once, after its last row.
    std::string take() { return "<table>\n" + std::move(html_) + "</table>\n"; }

private:
    std::string html_;
};

std::string verdictText(IdentifyVerdict v) {
    switch (v) {
        case IdentifyVerdict::Identified:
            return "Identified: the original and the recipient below";
        case IdentifyVerdict::NotInCatalogue:
            return "Not in the catalogue: no stored original resembles this file";
        case IdentifyVerdict::NoMark:
            break;
    }
    // NoMark leaves the switch to end here, which also gives the function a return value for a
    // verdict outside the enumeration.
    return "In the catalogue, but no mark found";
}

// The percentage appears only when the speed is not exactly 1: 1.03 prints as "1.030 (3.0 %)", and
// 0.97 as "0.970 (-3.0 %)".
void figures(Table& t, const RobustDiagnostics& d) {
    t.row("Mapped onto the original",
          fixed(d.mappedSeconds, 1) + " s of " + fixed(d.suspectSeconds, 1) + " s");
    t.row("Speed",
          fixed(d.speed, 3) + (d.speed == 1.0 ? "" : " (" + fixed(100.0 * (d.speed - 1.0), 1) + " %)"));
    t.row("Pitch", fixed(d.pitchCents(), 0) + " cents");
    t.row("Cuts", std::to_string(d.cuts));
    t.row("Placed in short runs", d.runs ? "yes (a tempo change or pitch shift)" : "no");
    t.row("Echo strength", fixed(d.strength, 2) + " (about 1 in unmarked audio)");
    t.row("Channel fit", fixed(100.0 * d.fit, 0) + " % of the band's energy");
}

}  // namespace

// Hashes in blocks of 64 KiB, so memory use does not grow with the length of the audio.
Result<std::string> sha256OfFile(const fs::path& file) {
    auto opened = openForReading(file);
    if (!opened) return fail(ErrorKind::Input, opened.error());
    std::unique_ptr<AVSHA, AvFree> sha(av_sha_alloc());
    if (!sha || av_sha_init(sha.get(), 256) < 0) return fail(ErrorKind::Failed, "SHA-256 could not start");
    std::vector<uint8_t> buf(1 << 16);
    off_t at = 0;
    for (;;) {
        const std::size_t got = preadAll(opened->fd.get(), buf.data(), buf.size(), at);
        if (got == 0) break;
        av_sha_update(sha.get(), buf.data(), got);
        at += static_cast<off_t>(got);
    }
    // The loop ends at the first read that yields nothing, which alone does not prove the end of
    // the file. Comparing the bytes hashed with the size in the opened file's info keeps the
    // digest of a partial or changed file out of the report.
    if (at != opened->info.st_size)
        return fail(ErrorKind::Input, file.string() + ": could not be read to its end");
    uint8_t digest[32];
    av_sha_final(sha.get(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : digest) {
        // High half first, as hex is read: 0xAF gives "af". The 32 bytes become 64 digits.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

double crcChecksBound(std::size_t originalsTried) {
    // The cast comes first so that the whole product is computed in double and cannot overflow an
    // integer. Two originals give 2 x 3 x 2 = 12 times kRobustMaxBytes checks.
    return static_cast<double>(originalsTried) * kMarkPlacings * kMarkSlotGrids *
           static_cast<double>(kRobustMaxBytes);
}

double falseAnswerBound(std::size_t originalsTried) {
    // Adding up the chances of the single checks can only overstate the total, so this holds as an
    // upper bound even if the checks are not independent. The sum could pass 1 for a huge count,
    // hence the cap.
    return std::min(1.0, crcChecksBound(originalsTried) * std::ldexp(1.0, -32));
}

// Goes through the input once and never rescans its output, so the & of an entity it has just
// written is not escaped again. All five characters are ASCII, which leaves the bytes of
// multi-byte UTF-8 characters untouched.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

Result<std::string> leakReportHtml(const LeakReportInput& in) {
    const IdentifyResult& r = in.result;
    auto suspectSha = sha256OfFile(in.suspect);
    if (!suspectSha) return suspectSha.failure();
    // With an error code, file_size reports failure without throwing, and the size row then reads
    // "unknown".
    std::error_code ec;
    const auto suspectSize = fs::file_size(in.suspect, ec);

    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Leak report: " +
        htmlEscape(in.suspect.filename().string()) +
        "</title>\n<style>body{font-family:sans-serif;max-width:50em;margin:2em auto;color:#222}"
        "th{text-align:left;vertical-align:top;padding:.2em 1em .2em 0;white-space:nowrap}"
        "td{padding:.2em 0;word-break:break-all}h2{margin-top:1.5em;border-bottom:1px solid #ccc}"
        ".verdict{font-size:1.2em;font-weight:bold}.recipient{font-size:1.2em;background:#f4f4f4;"
        "padding:.5em;white-space:pre-wrap}</style>\n</head>\n<body>\n<h1>Leak report</h1>\n";
    html += "<p class=\"verdict\">" + htmlEscape(verdictText(r.verdict)) + "</p>\n";

    html += "<h2>Found file</h2>\n";
    Table found;
    found.row("Name", in.suspect.filename().string());
    found.row("Path", fs::absolute(in.suspect).string());
    found.row("Size", ec ? std::string("unknown") : std::to_string(suspectSize) + " bytes");
    found.row("SHA-256", *suspectSha);
    if (r.suspectSeconds > 0) found.row("Duration", duration(r.suspectSeconds));
    if (!r.suspectFormat.empty()) found.row("Format", r.suspectFormat);
    html += found.take();

    if (r.original) {
        const CatalogueEntry& e = r.original->entry;
        html += "<h2>Original</h2>\n";
        Table orig;
        orig.row("Catalogue entry", e.path.string());
        orig.row("Size in the catalogue", std::to_string(e.size) + " bytes");
        orig.row("Duration", duration(e.seconds));
        orig.row("Format", e.format);
        // The hash is of the file as it is on disk now, while size, duration and format come from
        // the catalogue entry. A failure goes into the row as text and does not stop the report.
        auto sha = sha256OfFile(e.path);
        orig.row("SHA-256 (as read now)", sha ? *sha : "cannot be read: " + sha.error());
        orig.row("Fingerprint bit errors", fixed(100.0 * r.original->bitErrors, 1) + " %");
        // 1 and 0 are the defaults that mean the suspect was looked up as it is, so exact
        // comparison is enough here.
        if (r.lookupSpeed != 1.0 || r.lookupCents != 0.0)
            orig.row("Found in the catalogue",
                     "only with the copy's speed change undone: it plays " + fixed(r.lookupSpeed, 3) +
                         " times as fast as the original, or its pitch is shifted " +
                         fixed(r.lookupCents, 0) + " cents");
        html += orig.take();
    }

    if (r.payload) {
        html += "<h2>Recipient</h2>\n";
        // The text is converted to UTF-8 before it is escaped, matching the charset the page
        // declares. Any other type is embedded as a GIF data URI, which keeps the report a single
        // file.
        if (r.payload->type == PayloadType::Text) {
            html += "<p class=\"recipient\">" + htmlEscape(textAsUtf8(r.payload->bytes)) + "</p>\n";
        } else {
            html += "<p>An image of " + std::to_string(r.payload->bytes.size()) +
                    " bytes:</p>\n<p><img alt=\"recipient's image\" src=\"data:image/gif;base64," +
                    base64(r.payload->bytes) + "\"></p>\n";
        }
    }

    // With an original the figures are those of the accepted mark, otherwise those of the best
    // candidate. When neither is set, the section is dropped.
    const std::optional<RobustDiagnostics>& d = r.original ? r.evidence : r.diagnostics;
    if (d) {
        html += "<h2>Detector</h2>\n";
        if (r.readResampled)
            html += "<p>Figures of the copy resampled back by the factor it was found at.</p>\n";
        Table det;
        figures(det, *d);
        if (r.foundStrength)
            det.row("Strength marked with", std::string(foundStrengthName(*r.foundStrength)));
        if (r.payload)
            det.row("Checks passed", "header (type and length " + std::to_string(r.payload->bytes.size()) +
                                         " bytes) and CRC-32");
        html += det.take();
    }

    // Only an identification names a recipient, so only then is there an answer whose chance of
    // being false can be stated.
    if (r.verdict == IdentifyVerdict::Identified) {
        const double checks = crcChecksBound(r.originalsTried);
        html +=
            "<h2>Chance of a false answer</h2>\n<p>The detector gives a recipient only when a decoded "
            "header names a known type and exactly the length being read, and the CRC-32 over header "
            "and payload matches. For this file it tried " +
            std::to_string(r.originalsTried) + " original" + (r.originalsTried == 1 ? "" : "s") +
            ", on at most " + std::to_string(kMarkPlacings) + " placings &times; " +
            std::to_string(kMarkSlotGrids) + " slot grids &times; " + std::to_string(kRobustMaxBytes) +
            " lengths each: at most " + fixed(checks, 0) +
            " CRC-32 checks. Audio without this mark, whose decoded bits are as good as random, passes "
            "one with chance 2<sup>&minus;32</sup>, so the chance that it gives any recipient at all is "
            "at most " +
            fixed(checks, 0) + " &times; 2<sup>&minus;32</sup> = <b>" +
            scientific(falseAnswerBound(r.originalsTried)) +
            "</b>. The header check (about 1 in 2<sup>15</sup> for random bits) is not counted, so the "
            "true chance is far smaller still.</p>\n";
    }

    html += "<h2>Made</h2>\n";
    Table made;
    made.row("Date", utcTime(in.when));
    made.row("Program", "Sonavell " + in.version);
    made.row("Candidates from the catalogue", std::to_string(r.candidates.size()));
    html += made.take();
    html += "</body>\n</html>\n";
    return html;
}

Status writeLeakReport(const fs::path& target, const LeakReportInput& in, std::string* kept) {
    // Both comparisons come before any hashing or writing, so a refused target is left as it was.
    if (sameFile(target, in.suspect))
        return fail(ErrorKind::Output, target.string() + ": would replace the found file");
    if (in.result.original && sameFile(target, in.result.original->entry.path))
        return fail(ErrorKind::Output, target.string() + ": would replace the original");
    auto html = leakReportHtml(in);
    if (!html) return html.failure();
    const std::string& h = *html;
    if (Status s =
            writeFileAtomically(target, std::span(reinterpret_cast<const uint8_t*>(h.data()), h.size()));
        !s)
        return fail(ErrorKind::Output, s.error());
    // Moved only after the write has succeeded, since h refers to the same string. On failure the
    // caller's string stays unchanged.
    if (kept != nullptr) *kept = std::move(*html);
    return {};
}

}  // namespace sonavell
