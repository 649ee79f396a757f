/*
 * Tests the choice of clipboard tool and the hand-over of text to it, without a real desktop.
 * FakeDesktop fills a private PATH with shell scripts that record what they receive, and the tests
 * compare those records or the chosen command with what is expected. The environment is
 * process-wide, so a FakeDesktop has to outlive the calls it is meant to influence.
 */
#include "cli/clipboard.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_home.h"

namespace ombrix::cli {
namespace {

namespace fs = std::filesystem;

// A PATH holding only the given fake tools, each recording its arguments and input; the
// display variables as given. The environment is restored afterwards.
class FakeDesktop {
 public:
  FakeDesktop(const std::vector<std::string>& tools, const char* display, const char* wayland, int status = 0)
      : bin_(fs::path(home_.home()) / "bin") {
    fs::create_directories(bin_);
    for (auto& t : tools) {
      auto path = bin_ / t;
      // PATH will hold only the fakes, so cat is named by its full path; echo is built into the
      // shell.
      std::ofstream(path) << "#!/bin/sh\necho \"$@\" > \"" << (bin_ / (t + ".args")).string() << "\"\n"
                          << "/bin/cat > \"" << (bin_ / (t + ".in")).string() << "\"\nexit " << status << "\n";
      ::chmod(path.c_str(), 0755);
    }
    // An unset variable is saved as nullopt, so that the destructor unsets it again instead of
    // leaving it empty.
    for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"})
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      else saved_.emplace_back(name, std::nullopt);
    ::setenv("PATH", bin_.c_str(), 1);
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", wayland);
  }
  ~FakeDesktop() {
    for (auto& [name, value] : saved_) set(name.c_str(), value ? value->c_str() : nullptr);
  }
  std::string recorded(const std::string& file) const { return testing::readFile((bin_ / file).string()); }
  std::string bin() const { return bin_.string(); }

 private:
  static void set(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Declared before bin_, whose initializer uses it.
  testing::TempHome home_;
  fs::path bin_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Clipboard, FirstToolFoundWhileADisplayIsSet) {
  // An empty display variable counts as unset, and either variable alone is enough. With several
  // tools present, wl-copy wins even when only DISPLAY is set.
  const std::vector<std::string> all = {"wl-copy", "xclip", "xsel"};
  struct Case {
    std::vector<std::string> tools;
    const char* display;
    const char* wayland;
    std::vector<std::string> command;  // without the directory; empty: unavailable
  } cases[] = {
      {all, ":0", nullptr, {"wl-copy"}},
      {all, nullptr, "wayland-0", {"wl-copy"}},
      {{"xclip", "xsel"}, ":0", nullptr, {"xclip", "-selection", "clipboard"}},
      {{"xsel"}, ":0", nullptr, {"xsel", "--clipboard", "--input"}},
      {all, nullptr, nullptr, {}},
      {all, "", "", {}},
      {{}, ":0", "wayland-0", {}},
  };
  for (auto& c : cases) {
    // Built anew in each round, so its destructor puts the environment back before the next case.
    FakeDesktop desktop(c.tools, c.display, c.wayland);
    auto command = clipboardCommand();
    if (c.command.empty()) {
      EXPECT_FALSE(command);
      EXPECT_FALSE(SystemClipboard().Init());
      continue;
    }
    ASSERT_TRUE(command);
    auto expected = c.command;
    expected[0] = desktop.bin() + "/" + expected[0];
    EXPECT_EQ(*command, expected);
  }
}

TEST(Clipboard, WritesTheTextToTheTool) {
  FakeDesktop desktop({"xclip"}, ":0", nullptr);
  SystemClipboard clipboard;
  ASSERT_TRUE(clipboard.Init());
  ASSERT_TRUE(clipboard.Write("ABCD-EFGH"));
  EXPECT_EQ(desktop.recorded("xclip.in"), "ABCD-EFGH");
  // The newline comes from the script's echo; the input above has none, which shows that Write
  // adds nothing to the text.
  EXPECT_EQ(desktop.recorded("xclip.args"), "-selection clipboard\n");
}

TEST(Clipboard, AFailingToolIsAnError) {
  FakeDesktop desktop({"wl-copy"}, nullptr, "wayland-0", 1);
  SystemClipboard clipboard;
  // Init only looks the tool up and does not run it, so the exit status of 1 first shows in Write.
  ASSERT_TRUE(clipboard.Init());
  EXPECT_FALSE(clipboard.Write("ABCD-EFGH"));
  EXPECT_FALSE(SystemClipboard().Write("x"));  // never prepared
}

}  // namespace
}  // namespace ombrix::cli
