#include "catalogue/Manifest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>

#include "watermark/WatermarkPayload.h"

namespace sonavell {

namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string s) {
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

// One CSV record from `pos` (RFC 4180: quoted fields may hold commas, doubled quotes and line breaks).
// Advances `pos` and `line` past it; nullopt at the end of the text.
std::optional<std::vector<std::string>> nextRecord(const std::string& text, std::size_t& pos,
                                                   std::size_t& line) {
    if (pos >= text.size()) return std::nullopt;
    std::vector<std::string> fields(1);
    bool quoted = false;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (quoted) {
            if (c == '"' && pos < text.size() && text[pos] == '"') {
                fields.back() += '"';
                ++pos;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n') ++line;
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            ++line;
            break;
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

bool blank(const std::vector<std::string>& fields) {
    return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return trimmed(f).empty(); });
}

fs::path resolved(const fs::path& folder, const std::string& value) {
    const fs::path p(value);
    return (p.is_absolute() ? p : folder / p).lexically_normal();
}

}  // namespace

Result<Manifest> parseManifest(const std::string& text, const fs::path& folder) {
    std::size_t pos = 0;
    std::size_t line = 1;
    // A byte-order mark from a spreadsheet's export is not part of the first column's name.
    if (text.starts_with("\xEF\xBB\xBF")) pos = 3;
    std::optional<std::vector<std::string>> header;
    while ((header = nextRecord(text, pos, line)) && blank(*header)) {
    }
    if (!header)
        return fail(ErrorKind::Input, "the manifest is empty (it needs a header: cover,output,watermark)");
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < header->size(); ++i) column.emplace(lowered(trimmed((*header)[i])), i);
    std::string missing;
    for (const char* name : {"cover", "output", "watermark"})
        if (!column.contains(name)) missing += std::string(missing.empty() ? "" : ", ") + name;
    if (!missing.empty())
        return fail(ErrorKind::Input,
                    "the manifest's header lacks the column(s) " + missing +
                        " (it needs cover,output,watermark; strength and mode are optional)");

    Manifest m;
    std::map<fs::path, std::size_t> outputs;  // output -> the row that writes it
    for (;;) {
        const std::size_t at = line;
        auto fields = nextRecord(text, pos, line);
        if (!fields) break;
        if (blank(*fields)) continue;
        ManifestRow row;
        row.number = m.rows.size() + 1;
        row.line = at;
        const auto field = [&](const char* name) -> std::string {
            const auto it = column.find(name);
            return it != column.end() && it->second < fields->size() ? trimmed((*fields)[it->second])
                                                                     : std::string();
        };
        const std::string cover = field("cover"), output = field("output");
        row.watermark = field("watermark");
        const std::string strength = field("strength"), mode = lowered(field("mode"));
        if (cover.empty() || output.empty() || row.watermark.empty()) {
            row.problem = "the row needs a cover, an output and a watermark";
        } else {
            row.cover = resolved(folder, cover);
            row.output = resolved(folder, markedOutputName(output).string());
            if (!row.watermark.starts_with("text:")) row.watermarkFile = resolved(folder, row.watermark);
            if (!strength.empty()) {
                if (auto s = parseStrength(strength))
                    row.strength = *s;
                else
                    row.problem = "strength '" + strength + "' is not gentle, normal or dense";
            }
            // The byte-echo mode needs its companion WAVE file and echo settings per copy; a catalogue of
            // copies sent out is only worth marking in the mode that survives re-encoding.
            if (row.problem.empty() && !mode.empty() && mode != "robust")
                row.problem = "mode '" + mode + "' is not supported by batch (only robust)";
            if (row.problem.empty()) {
                const auto [it, fresh] = outputs.emplace(row.output, row.number);
                if (!fresh)
                    row.problem =
                        "row " + std::to_string(it->second) + " already writes " + row.output.string();
            }
        }
        m.rows.push_back(std::move(row));
    }
    return m;
}

Result<Manifest> readManifest(const fs::path& file) {
    auto bytes = readWholeFile(file);
    if (!bytes) return fail(ErrorKind::Input, bytes.error());
    auto m = parseManifest(std::string(bytes->begin(), bytes->end()), file.parent_path());
    if (!m) return fail(ErrorKind::Input, file.string() + ": " + m.error());
    m->file = file;
    return m;
}

Result<Shard> parseShard(const std::string& text) {
    const auto slash = text.find('/');
    Shard s;
    const auto number = [](std::string_view part, std::size_t& out) {
        const auto r = std::from_chars(part.data(), part.data() + part.size(), out);
        return r.ec == std::errc() && r.ptr == part.data() + part.size() && !part.empty();
    };
    const std::string_view all(text);
    if (slash == std::string::npos || !number(all.substr(0, slash), s.k) ||
        !number(all.substr(slash + 1), s.n) || s.n == 0 || s.k == 0 || s.k > s.n)
        return fail(ErrorKind::Usage, "--shard takes K/N with 1 <= K <= N, not '" + text + "'");
    return s;
}

}  // namespace sonavell
