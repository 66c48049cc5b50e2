/*
 * Matches files against a set of lower-case extensions and builds the text that describes the
 * filter. Both the stored extensions and the one taken from a file name are lowered, so a plain
 * set lookup ignores case. The description is built on first request and kept until a setter drops
 * it.
 */
#include "GUI/MyFileFilter.h"

#include <system_error>

#include "base/Numeric.h"

namespace sonavell {

MyFileFilter::MyFileFilter(const std::string& extension) { addExtension(extension); }

MyFileFilter::MyFileFilter(const std::string& extension, const std::string& description) {
    addExtension(extension);
    setDescription(description);
}

MyFileFilter::MyFileFilter(const std::vector<std::string>& extensions) {
    for (const auto& e : extensions) addExtension(e);
}

MyFileFilter::MyFileFilter(const std::vector<std::string>& extensions, const std::string& description) {
    for (const auto& e : extensions) addExtension(e);
    setDescription(description);
}

std::optional<std::string> MyFileFilter::getExtension(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    // A leading or trailing dot does not make an extension: ".mp3" and "song." give none, while
    // "Song.MP3" gives "mp3".
    if (dot == std::string::npos || dot == 0 || dot == name.size() - 1) return std::nullopt;
    return asciiLower(name.substr(dot + 1));
}

bool MyFileFilter::acceptName(const std::string& fileName) const {
    const auto ext = getExtension(fileName);
    return ext && filters_.count(*ext) > 0;
}

bool MyFileFilter::accept(const std::filesystem::path& file) const {
    if (file.empty()) return false;
    std::error_code ec;
    // With the error code this overload does not throw; a path that cannot be examined counts as
    // no folder and is judged by its name.
    if (std::filesystem::is_directory(file, ec)) return true;
    return acceptName(file.filename().string());
}

void MyFileFilter::addExtension(const std::string& extension) {
    // Pass the extension without its dot: getExtension returns only what follows the last dot, so
    // ".mp3" would match nothing.
    filters_.insert(asciiLower(extension));
    fullDescription_.reset();
}

std::string MyFileFilter::getDescription() const {
    if (fullDescription_) return *fullDescription_;
    std::string text;
    // Without a description the extension list is shown even when the flag is off.
    if (!description_ || useExtensionsInDescription_) {
        text = description_ ? *description_ + " (" : "(";
        bool first = true;
        for (const auto& e : filters_) {
            text += first ? "." + e : ", " + e;
            first = false;
        }
        text += ")";
    } else {
        text = *description_;
    }
    fullDescription_ = text;
    return text;
}

void MyFileFilter::setDescription(const std::string& description) {
    description_ = description;
    fullDescription_.reset();
}

void MyFileFilter::setExtensionListInDescription(bool flag) {
    useExtensionsInDescription_ = flag;
    fullDescription_.reset();
}

}  // namespace sonavell
