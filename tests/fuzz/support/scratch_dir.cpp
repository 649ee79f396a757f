/*
 * Gives the process one temporary folder, made on the first call and returned by later ones, and
 * writes whole files for targets. Failures abort, since a target could not run meaningfully
 * without its files.
 */
#include "scratch_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ombrix::fuzz {

const std::string& scratchDir() {
  // Never destroyed: the exit handler that removes the folder runs after static destructors.
  static const std::string& dir = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    std::string pattern = base + "/ombrix-fuzz-XXXXXX";
    // mkdtemp replaces the X letters in the string itself, so pattern holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    // Registered only once the folder exists.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratchDir(), ec);
    });
    return pattern;
  }());
  return dir;
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    std::perror(path.c_str());
    std::abort();
  }
}

}  // namespace ombrix::fuzz
