#pragma once
// Deployment settings: read once from the environment; nothing else reads these variables.
#include <cstddef>
#include <string>
#include <vector>

namespace ombrix {

struct Settings {
  std::string apiUrl;
  std::string webUrl;
  std::string assetsUrl;
  std::string homeUrl;
  std::string probeAddr;
  std::vector<std::string> extensionIds;
  // Largest single IPC frame accepted from a peer: far above the largest real message (a page
  // of resources is some 100 KiB) and small enough that a peer cannot make the agent hoard memory.
  std::size_t ipcMaxFrame = 4u << 20;
};

// Built from the current environment on first use.
const Settings& settings();
// The same rules over an explicit lookup, for tests.
Settings loadSettings(const char* (*getenv)(const char*));

}  // namespace ombrix
