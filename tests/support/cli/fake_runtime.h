/*
 * Runs command lines in the test's process against a Runtime wired to recording fakes. A test
 * builds a Harness, sets switches such as accept or agentRunning, calls run(), then reads the
 * streams and the recorded calls. The callbacks read the Harness's fields when called, so a switch
 * can change between runs.
 */
#pragma once
// Test-only: a Runtime whose streams, prompt, clipboard, browser and clock are all fakes, in
// front of a scripted agent.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/parser.h"
#include "cli/runtime.h"
#include "ipc/fake_agent.h"
#include "ipc/unavailable_client.h"

namespace ombrix::cli::testing {

using nlohmann::json;

using ipc::testing::FakeAgent;

class FakePrompt : public Prompt {
 public:
  // The question is recorded before it is answered, so a declined one shows up too. The answer
  // depends on accept alone; defaultYes is just noted.
  Status Confirm(const std::string& label, bool defaultYes) override {
    labels.push_back(label);
    defaults.push_back(defaultYes);
    if (accept) return {};
    return fail("prompt declined");
  }
  bool accept = true;
  std::vector<std::string> labels;
  std::vector<bool> defaults;
};

class FakeClipboard : public Clipboard {
 public:
  Status Init() override { return available ? Status{} : fail("clipboard unavailable"); }
  Status Write(const std::string& text) override {
    // Recorded even when the write is set to fail, so a test can see what was attempted.
    written.push_back(text);
    return writable ? Status{} : fail("xclip failed");
  }
  bool available = true;
  bool writable = true;
  std::vector<std::string> written;
};

class FakeBrowser : public api::BrowserOpener {
 public:
  Status Open(const std::string& url) override {
    opened.push_back(url);
    return works ? Status{} : fail("xdg-open failed with status 3");
  }
  bool works = true;
  std::vector<std::string> opened;
};

// The Runtime holds pointers to the streams and callbacks that capture this, so a Harness must
// stay where it was built.
struct Harness {
  Harness() {
    rt.service = "ombrix";
    rt.version = "0.5.5";
    rt.out = &out;
    rt.err = &err;
    rt.prompt = prompt;
    rt.clipboard = clipboard;
    rt.browser = browser;
    rt.webUrl = "https://web.test";
    rt.now = [this] { return clock; };
    // Returns at once and moves the fake clock instead, so code that polls until a deadline
    // finishes without real delay: three sleeps of 500 ms put the clock at 1500 ms.
    rt.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      clock += d;
    };
    // Counts attempts, including those made while the agent is absent.
    rt.openCli = [this] {
      ++opened;
      if (!agentRunning) return newCliWith(ipc::Ipc(std::make_shared<ipc::UnavailableClient>()), "ombrix", "0.5.5");
      return newCliWith(ipc::Ipc(agent), "ombrix", "0.5.5");
    };
    rt.runAgent = [this](bool headless) {
      agentHeadless.push_back(headless);
      return agentResult;
    };
  }

  // Runs the command line given after the program name.
  Outcome run(std::vector<std::string> words) {
    // The parser gets the program name first: run({"x"}) passes "ombrix", "x". Output of
    // successive runs accumulates in out and err.
    words.insert(words.begin(), "ombrix");
    return Run(Commands(), words, rt);
  }

  std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();
  std::shared_ptr<FakePrompt> prompt = std::make_shared<FakePrompt>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
  std::ostringstream out, err;
  std::chrono::steady_clock::time_point clock{};
  std::vector<std::chrono::milliseconds> sleeps;
  // False: the agent is absent and the real stand-by client is used.
  bool agentRunning = true;
  int opened = 0;
  std::vector<bool> agentHeadless;
  Status agentResult;
  Runtime rt;
};

}  // namespace ombrix::cli::testing
