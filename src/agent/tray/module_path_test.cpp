/*
 * Runs modulePath on small folder trees and checks which candidate it picks, or the error naming
 * both places searched.
 */
#include "agent/tray/module_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_home.h"

namespace ombrix::agent::tray {
namespace {

namespace fs = std::filesystem;

TEST(TrayModulePath, BesideTheProgramFirstThenTheInstalledLibraryFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // under the root; the program is in bin/
    const char* want;                  // nullptr: not found
  } cases[] = {
      {"build tree", {"bin/libombrix-tray.so"}, "bin/libombrix-tray.so"},
      {"installed", {"lib/ombrix/tray/libombrix-tray.so"}, "lib/ombrix/tray/libombrix-tray.so"},
      {"both", {"bin/libombrix-tray.so", "lib/ombrix/tray/libombrix-tray.so"}, "bin/libombrix-tray.so"},
      {"a folder of that name is no module", {"bin/libombrix-tray.so/"}, nullptr},
      {"neither", {"lib/libombrix-tray.so"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case keeps earlier files from satisfying a later search.
    ombrix::testing::TempHome dir;
    fs::path root = dir.home();
    fs::create_directories(root / "bin");
    for (const auto& p : c.present) {
      // For a name ending in a slash, parent_path is that name without the slash, so this creates
      // the folder itself and no file is written.
      fs::create_directories((root / p).parent_path());
      if (!p.ends_with("/")) std::ofstream(root / p) << "module";
    }
    auto got = modulePath(root / "bin");
    if (c.want) {
      ASSERT_TRUE(got) << got.error().text();
      // The plain comparison works because the result is normalized: bin/../lib becomes lib.
      EXPECT_EQ(*got, root / c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "libombrix-tray.so not found in " + (root / "bin").string() + " or " +
                                        (root / "lib/ombrix/tray").string());
    }
  }
}

}  // namespace
}  // namespace ombrix::agent::tray
