#pragma once
// Decides which files a file chooser shows, by extension (case ignored); folders always pass.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sonavell {

class MyFileFilter {
public:
    MyFileFilter() = default;
    explicit MyFileFilter(const std::string& extension);
    MyFileFilter(const std::string& extension, const std::string& description);
    explicit MyFileFilter(const std::vector<std::string>& extensions);
    MyFileFilter(const std::vector<std::string>& extensions, const std::string& description);

    bool accept(const std::filesystem::path& file) const;
    // Accepts by name alone, for a file that may not exist (folders are not recognised here).
    bool acceptName(const std::string& fileName) const;
    static std::optional<std::string> getExtension(const std::filesystem::path& file);
    void addExtension(const std::string& extension);
    std::string getDescription() const;
    void setDescription(const std::string& description);
    void setExtensionListInDescription(bool flag);
    bool isExtensionListInDescription() const { return useExtensionsInDescription_; }
    const std::set<std::string>& extensions() const { return filters_; }

private:
    std::set<std::string> filters_;
    std::optional<std::string> description_;
    mutable std::optional<std::string> fullDescription_;
    bool useExtensionsInDescription_ = true;
};

}  // namespace sonavell
