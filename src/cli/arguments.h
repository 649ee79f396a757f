#pragma once
// A command's flags may stand before and after its positional arguments; after "--" every word
// is positional. A command that passes its arguments on to another program recognises flags only
// before its first positional argument: from there on every word is positional, also one that
// begins with a dash. The parser is handed words rewritten to these rules.
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace ombrix::cli {

// words: the command line without the program name. Flags may be written "-name" or "--name",
// with "=value" or (when they take a value) the value as the next word; each becomes
// "--name=value". A command's positional arguments follow a single "--". An unknown flag is
// kept as written, for the parser to reject. passesThrough: whether a command (a leaf of the
// tree) hands its arguments on.
std::vector<std::string> normalizeArguments(const CLI::App& root, const std::vector<std::string>& words,
                                            const std::function<bool(const CLI::App&)>& passesThrough);

}  // namespace ombrix::cli
