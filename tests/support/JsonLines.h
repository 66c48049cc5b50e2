#pragma once
// The JSON objects a command printed one per line (its --json output), for the command-line tests.
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace sonavell::test {

inline std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

}  // namespace sonavell::test
