// Writes the browsers' host manifest for the installed launcher, allowing the extension ids of
// the production setting: ombrix-host-manifest <launcher path> <output file>.
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "nativemessaging/manifest.h"

namespace {

// The production defaults, whatever the build machine's environment holds.
const char* noEnvironment(const char*) { return nullptr; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ombrix-host-manifest <launcher path> <output file>\n";
    return 2;
  }
  auto ids = ombrix::loadSettings(noEnvironment).extensionIds;
  auto manifest = nlohmann::ordered_json::parse(ombrix::nativemessaging::manifestText(ids));
  manifest["path"] = argv[1];
  std::ofstream out(argv[2]);
  out << manifest.dump(2) << "\n";
  out.close();
  if (!out) {
    std::cerr << "ombrix-host-manifest: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
