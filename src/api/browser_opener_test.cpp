/*
 * Puts a shell script named xdg-open on PATH and uses it to check how the opener passes an address
 * and reports failures.
 */
#include "api/browser_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "temp_home.h"

namespace ombrix::api {
namespace {

// A stand-in xdg-open on PATH that records its arguments.
void installFakeXdgOpen(const std::string& dir, const std::string& record, int exitCode) {
  // Each argument lands on its own line of the record, so an address split in two would show up as
  // two lines.
  std::string path = dir + "/xdg-open";
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record << "'\nexit "
                      << exitCode << "\n";
  ::chmod(path.c_str(), 0755);
}

TEST(ApiXdgOpener, PassesTheAddressAsOneArgument) {
  ombrix::testing::TempHome home;
  std::string bin = home.home() + "/bin";
  std::filesystem::create_directories(bin);
  std::string record = home.home() + "/args";
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

  installFakeXdgOpen(bin, record, 0);
  // A shell would split this at the semicolon and ampersand and run the touch; arriving whole
  // proves none was involved.
  std::string url = "https://web.test/auth/cli?desktop_app_token=a;b&c $(touch x) 'q'";
  EXPECT_TRUE(XdgOpener().Open(url));
  EXPECT_EQ(ombrix::testing::readFile(record), url + "\n");

  installFakeXdgOpen(bin, record, 3);
  auto st = XdgOpener().Open(url);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().contains("status 3"));

  // PATH is cut to the emptied directory, so an installed xdg-open cannot be found either.
  std::filesystem::remove(bin + "/xdg-open");
  ::setenv("PATH", bin.c_str(), 1);
  EXPECT_FALSE(XdgOpener().Open(url));
  ::setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
}  // namespace ombrix::api
