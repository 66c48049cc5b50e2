/*
 * Turns covers and recipients into manifest rows by writing them out as CSV text and handing that
 * to the manifest parser. Two covers and three recipients that are not blank give six rows,
 * grouped by cover. Each recipient yields two things: the trimmed text that becomes the watermark,
 * and a reduced form of it that goes into the file name.
 */
#include "catalogue/BatchPlan.h"

#include <cctype>
#include <map>

namespace sonavell {

namespace {

namespace fs = std::filesystem;

// Quotes every value, so commas and line breaks in it stay inside one field; an inner quote is
// doubled, and a"b becomes "a""b".
std::string csvField(const std::string& value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string trimmed(std::string_view s) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// A dropped run is only remembered, and becomes '_' when a kept character follows, so none appears
// at either end: "(Ann) & Bob!" gives "Ann_Bob".
std::string recipientFileName(std::string_view recipient) {
    std::string out;
    bool gap = false;
    for (const char c : recipient) {
        const auto u = static_cast<unsigned char>(c);
        // No dots: a name never reads as a folder above ("..") or a hidden file.
        const bool keep = std::isalnum(u) != 0 || u >= 0x80 || ((c == '-' || c == '_') && !out.empty());
        if (!keep) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += '_';
        gap = false;
        out += c;
    }
    if (out.size() > 48) {
        out.resize(48);
        // Never end inside a UTF-8 sequence.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        // The lead byte goes after its continuation bytes, so a non-ASCII letter at the cut is
        // dropped whole.
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    }
    return out.empty() ? "recipient" : out;
}

Result<Manifest> planBatch(std::span<const fs::path> covers, std::span<const std::string> recipients,
                           RobustStrength strength, const fs::path& outputFolder) {
    if (covers.empty()) return fail(ErrorKind::Input, "no cover is chosen");
    if (outputFolder.empty()) return fail(ErrorKind::Input, "no output folder is chosen");
    std::string csv = "cover,output,watermark,strength\n";
    std::size_t rows = 0;
    for (const fs::path& cover : covers) {
        // Recipients whose names read alike ("Bob!" and "Bob?") get -2, -3 rather than one file.
        std::map<std::string, int> taken;
        for (const std::string& r : recipients) {
            const std::string text = trimmed(r);
            if (text.empty()) continue;
            std::string name = recipientFileName(text);
            // Counted under the name without its suffix: the first "Bob" counts 1 and stays plain,
            // the second counts 2 and becomes "Bob-2".
            if (const int n = ++taken[name]; n > 1) name += "-" + std::to_string(n);
            const fs::path output = outputFolder / (cover.stem().string() + "-" + name + ".mp3");
            // The "text:" put before the recipient is the five-character prefix that payloadOf in
            // Batch.cpp strips again.
            csv += csvField(fs::absolute(cover).string()) + "," + csvField(fs::absolute(output).string()) +
                   "," + csvField("text:" + text) + "," + std::string(strengthName(strength)) + "\n";
            ++rows;
        }
    }
    // There is at least one cover here, so no rows means that the recipients were all blank or
    // none were given.
    if (rows == 0) return fail(ErrorKind::Input, "no recipient is given");
    return parseManifest(csv, outputFolder);
}

}  // namespace sonavell
