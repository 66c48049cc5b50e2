#include "catalogue/Manifest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>

#include "base/FileHandle.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell {

namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string s) {
    // The character functions are undefined for negative values, so bytes above 127 must go in as
    // unsigned char.
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && space(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One CSV record: its fields, and why it is malformed (empty when it is not).
struct Record {
    std::vector<std::string> fields;
    std::string problem;
};

bool blankChar(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One CSV record from `pos`, advancing `pos` and `line` past it; nullopt at the end of the text. A field
// whose first character other than blanks is a quote is quoted (RFC 4180): it may hold commas, doubled
// quotes and line breaks, and keeps its content exactly. Elsewhere a quote is a plain character, as
// spreadsheets export `5" floppy`. A quoted field never closed ends its record at the end of the line where
// it opened, so the rows after it are still read.
std::optional<Record> nextRecord(const std::string& text, std::size_t& pos, std::size_t& line) {
    if (pos >= text.size()) return std::nullopt;
    Record r;
    for (;;) {
        // One field from `pos`.
        std::size_t at = pos;
        while (at < text.size() && blankChar(text[at])) ++at;
        std::string field;
        if (at < text.size() && text[at] == '"') {
            const std::size_t opened = at, openedLine = line;
            std::size_t i = at + 1, lines = 0;
            bool closed = false;
            while (i < text.size()) {
                const char c = text[i++];
                if (c != '"') {
                    if (c == '\n') ++lines;
                    field += c;
                } else if (i < text.size() && text[i] == '"') {
                    field += '"';
                    ++i;
                } else {
                    closed = true;
                    break;
                }
            }
            if (!closed) {
                r.problem = "line " + std::to_string(openedLine) + ": a quoted field is never closed";
                const std::size_t end = text.find('\n', opened);
                pos = end == std::string::npos ? text.size() : end + 1;
                ++line;
                r.fields.push_back(std::move(field));
                return r;
            }
            line += lines;
            while (i < text.size() && blankChar(text[i])) ++i;
            pos = i;
            if (pos < text.size() && text[pos] != ',' && text[pos] != '\n' && r.problem.empty())
                r.problem = "line " + std::to_string(line) + ": text after the closing quote of field " +
                            std::to_string(r.fields.size() + 1) +
                            " (a quote inside a quoted field is doubled)";
            // Whatever follows up to the separator is not part of the field.
            while (pos < text.size() && text[pos] != ',' && text[pos] != '\n') ++pos;
            r.fields.push_back(std::move(field));
        } else {
            while (pos < text.size() && text[pos] != ',' && text[pos] != '\n') field += text[pos++];
            r.fields.push_back(trimmed(std::move(field)));
        }
        if (pos >= text.size()) return r;
        const char separator = text[pos++];
        if (separator == '\n') {
            ++line;
            return r;
        }
    }
}

bool blank(const Record& r) {
    return r.problem.empty() && std::all_of(r.fields.begin(), r.fields.end(),
                                            [](const std::string& f) { return trimmed(f).empty(); });
}

// Normalised by text alone, without touching the disk, so "a/../x.mp3" and "x.mp3" compare equal
// as outputs.
fs::path resolved(const fs::path& folder, const std::string& value) {
    const fs::path p(value);
    return (p.is_absolute() ? p : folder / p).lexically_normal();
}

// Where a path leads: its file key, or for a file in folders not made yet the key of the nearest one that
// can be looked up and the rest of the path, so two spellings of one future file still meet.
struct PathKey {
    FileKey key;
    std::string rest;
    auto operator<=>(const PathKey&) const = default;
};

std::optional<PathKey> pathKeyOf(const fs::path& file) {
    std::string rest;
    for (fs::path p = file; !p.empty(); p = p.parent_path()) {
        if (auto key = fileKeyOf(p)) return PathKey{*key, rest};
        if (p == p.parent_path() || p.filename().empty()) break;
        rest = rest.empty() ? p.filename().string() : p.filename().string() + "/" + rest;
    }
    return std::nullopt;
}

std::string rowName(const ManifestRow& row) {
    return "row " + std::to_string(row.number) + " (line " + std::to_string(row.line) + ")";
}

}  // namespace

Result<Manifest> parseManifest(const std::string& text, const fs::path& folder) {
    std::size_t pos = 0;
    std::size_t line = 1;
    // A byte-order mark from a spreadsheet's export is not part of the first column's name.
    if (text.starts_with("\xEF\xBB\xBF")) pos = 3;
    std::optional<Record> header;
    while ((header = nextRecord(text, pos, line)) && blank(*header)) {
    }
    if (!header)
        return fail(ErrorKind::Input, "the manifest is empty (it needs a header: cover,output,watermark)");
    if (!header->problem.empty()) return fail(ErrorKind::Input, "the manifest's header, " + header->problem);
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < header->fields.size(); ++i)
        column.emplace(lowered(trimmed(header->fields[i])), i);
    std::string missing;
    for (const char* name : {"cover", "output", "watermark"})
        if (!column.contains(name)) missing += std::string(missing.empty() ? "" : ", ") + name;
    if (!missing.empty())
        return fail(ErrorKind::Input,
                    "the manifest's header lacks the column(s) " + missing +
                        " (it needs cover,output,watermark; strength and mode are optional)");

    Manifest m;
    for (;;) {
        const std::size_t at = line;
        auto record = nextRecord(text, pos, line);
        if (!record) break;
        if (blank(*record)) continue;
        ManifestRow row;
        row.number = m.rows.size() + 1;
        row.line = at;
        // A quoted field is taken as written; an unquoted one is trimmed as it is read.
        const auto field = [&](const char* name) -> std::string {
            const auto it = column.find(name);
            return it != column.end() && it->second < record->fields.size() ? record->fields[it->second]
                                                                            : std::string();
        };
        const std::string cover = field("cover"), output = field("output");
        row.watermark = field("watermark");
        // Strength and mode names ignore case, as the header's do.
        const std::string strength = lowered(trimmed(field("strength"))),
                          mode = lowered(trimmed(field("mode")));
        // The paths are resolved even for a row that fails, so that its report names them.
        if (!cover.empty()) row.cover = resolved(folder, cover);
        if (!output.empty()) row.output = resolved(folder, markedOutputName(output).string());
        if (!row.watermark.empty() && !row.watermark.starts_with("text:"))
            row.watermarkFile = resolved(folder, row.watermark);
        if (!record->problem.empty()) {
            row.problem = record->problem;
        } else if (cover.empty() || output.empty() || row.watermark.empty()) {
            row.problem = "the row needs a cover, an output and a watermark";
        } else if (!strength.empty() && !parseStrength(strength)) {
            row.problem = "strength '" + strength + "' is not gentle, normal or dense";
        } else if (!mode.empty() && mode != "robust") {
            // The byte-echo mode needs its companion WAVE file and echo settings per copy; a catalogue of
            // copies sent out is only worth marking in the mode that survives re-encoding.
            row.problem = "mode '" + mode + "' is not supported by batch (only robust)";
        }
        if (!strength.empty() && row.problem.empty()) row.strength = *parseStrength(strength);
        m.rows.push_back(std::move(row));
    }
    return m;
}

void checkRowFiles(Manifest& manifest, const std::vector<fs::path>& alsoInputs) {
    // Every file a row reads, by where it leads: no row may write one of them.
    std::map<PathKey, std::string> inputs;
    for (const fs::path& file : alsoInputs)
        if (auto key = pathKeyOf(file)) inputs.emplace(*key, "the manifest itself");
    for (const ManifestRow& row : manifest.rows) {
        if (!row.cover.empty())
            if (auto key = pathKeyOf(row.cover)) inputs.emplace(*key, rowName(row) + "'s cover");
        if (!row.watermarkFile.empty())
            if (auto key = pathKeyOf(row.watermarkFile))
                inputs.emplace(*key, rowName(row) + "'s watermark file");
    }
    std::map<PathKey, const ManifestRow*> outputs;
    for (ManifestRow& row : manifest.rows) {
        if (!row.problem.empty()) continue;
        const auto key = pathKeyOf(row.output);
        const auto record = pathKeyOf(batchRecordOf(row.output));
        if (!key || !record) continue;  // its folder cannot be looked up: the write fails on its own
        for (const auto& k : {*key, *record}) {
            if (const auto it = inputs.find(k); it != inputs.end() && row.problem.empty()) {
                row.problem = (k == *key ? "the output " + row.output.string()
                                         : "the output's record " + batchRecordOf(row.output).string()) +
                              " is " + it->second + "; an output never replaces an input";
                row.problemKind = ErrorKind::Output;
            }
        }
        if (!row.problem.empty()) continue;
        const auto [it, fresh] = outputs.emplace(*key, &row);
        if (!fresh) {
            row.problem =
                rowName(*it->second) + " already writes " + it->second->output.string() +
                (it->second->output == row.output ? "" : ", the same file as " + row.output.string());
            row.problemKind = ErrorKind::Output;
        }
    }
}

fs::path batchRecordOf(const fs::path& output) {
    return output.parent_path() / ("." + output.filename().string() + ".batch");
}

Result<Manifest> readManifest(const fs::path& file) {
    auto bytes = readWholeFile(file);
    if (!bytes) return fail(ErrorKind::Input, bytes.error());
    auto m = parseManifest(std::string(bytes->begin(), bytes->end()), file.parent_path());
    if (!m) return fail(ErrorKind::Input, file.string() + ": " + m.error());
    m->file = file;
    checkRowFiles(*m, {file});
    return m;
}

// "2/3" gives k = 2 and n = 3, which takes rows 2, 5, 8 and so on.
Result<Shard> parseShard(const std::string& text) {
    const auto slash = text.find('/');
    Shard s;
    // The whole part must be digits that fit: "2x", "+2", " 2" and an overflowing number are all
    // refused.
    const auto number = [](std::string_view part, std::size_t& out) {
        const auto r = std::from_chars(part.data(), part.data() + part.size(), out);
        return r.ec == std::errc() && r.ptr == part.data() + part.size() && !part.empty();
    };
    const std::string_view all(text);
    // The slash is tested first because the substr calls depend on it. A zero n must not get
    // through, since Shard::takes divides by it. "1/2/3" fails because "2/3" is not a number.
    if (slash == std::string::npos || !number(all.substr(0, slash), s.k) ||
        !number(all.substr(slash + 1), s.n) || s.n == 0 || s.k == 0 || s.k > s.n)
        return fail(ErrorKind::Usage, "--shard takes K/N with 1 <= K <= N, not '" + text + "'");
    return s;
}

}  // namespace sonavell
