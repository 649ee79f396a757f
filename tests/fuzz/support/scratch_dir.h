#pragma once
// One private folder per fuzz process for targets that must go through real files; in memory
// (/dev/shm) where there is one, so the writes and syncs of each run cost next to nothing.
#include <string>
#include <string_view>

namespace ombrix::fuzz {

// Created on first use, removed at exit.
const std::string& scratchDir();
// Replaces the file's content (plain write, no atomic replace: the code under test does that).
void writeFile(const std::string& path, std::string_view content);

}  // namespace ombrix::fuzz
