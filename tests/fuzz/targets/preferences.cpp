// The resource browser's TOML preferences as the user may have edited them: whatever loads must
// save to a file that loads back to the same preferences.
#include <cstdint>
#include <string>

#include "check.h"
#include "scratch_dir.h"
#include "tui/config/config.h"

using namespace ombrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::scratchDir() + "/config.toml";
  fuzz::writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  tui::config::Config loaded;
  if (!tui::config::Load(path, loaded)) return 0;
  FUZZ_CHECK(tui::config::Save(path, loaded).has_value(), "loaded preferences save");
  tui::config::Config back;
  FUZZ_CHECK(tui::config::Load(path, back).has_value(), "saved preferences load");
  FUZZ_CHECK(back == loaded, "saved preferences load as they were");
  return 0;
}
