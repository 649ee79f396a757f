#pragma once
// Flags count only before a command's first positional argument: from there on every word is
// positional, also one that begins with a dash. The parser is handed words rewritten to that rule.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace ombrix::cli {

// words: the command line without the program name. Flags may be written "-name" or "--name",
// with "=value" or (when they take a value) the value as the next word; each becomes
// "--name=value". A command's positional arguments follow a single "--". An unknown flag is
// kept as written, for the parser to reject.
std::vector<std::string> normalizeArguments(const CLI::App& root, const std::vector<std::string>& words);

}  // namespace ombrix::cli
