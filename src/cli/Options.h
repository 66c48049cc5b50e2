/*
 * Turns a flat argument list into a name-to-value map, stopping at the first error, and then looks
 * up mandatory entries in it. parseOptions checks names, pairing and repeats; required adds the
 * checks for presence and a non-empty value, so an empty value passes the first and fails only in
 * the second.
 */
#pragma once
// "--name value" options of the embed and extract commands.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "cli/Commands.h"

namespace sonavell::cli {

using Options = std::map<std::string, std::string, std::less<>>;

// Every argument must be a known "--name" followed by its value, each name at most once.
inline Result<Options> parseOptions(std::string_view command, Args args, std::initializer_list<std::string_view> known) {
    Options out;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string_view name = args[i];
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            return fail(std::string(command) + ": unknown option '" + std::string(name) + "' (see --help)");
        }
        // With "--a 1 --b", i is 2 at "--b" and i + 1 equals the size 3, so the value is missing.
        if (i + 1 >= args.size()) return fail(std::string(command) + ": " + std::string(name) + " needs a value");
        // emplace never overwrites, so false means the name is already there.
        if (!out.emplace(std::string(name), std::string(args[i + 1])).second) {
            return fail(std::string(command) + ": " + std::string(name) + " is given twice");
        }
    }
    return out;
}

inline Result<std::string> required(std::string_view command, const Options& options, std::string_view name) {
    const auto it = options.find(name);
    if (it == options.end()) return fail(std::string(command) + ": missing " + std::string(name) + " (see --help)");
    if (it->second.empty()) return fail(std::string(command) + ": " + std::string(name) + " is empty");
    return it->second;
}

}  // namespace sonavell::cli
