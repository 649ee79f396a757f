// A tiny program on the terminal runtime, driven by the tmux smoke test: a list, a
// dialog ("d"), a child program that takes over the terminal ("x"), quit with "q".
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>

#include "tui/dialog.h"
#include "tui/exec.h"
#include "tui/key.h"
#include "tui/list.h"
#include "tui/program.h"

namespace {

using namespace ombrix::tui;

struct Entry : DefaultItem {
  std::string name, desc;
  Entry(std::string n, std::string d) : name(std::move(n)), desc(std::move(d)) {}
  std::string FilterValue() const override { return name; }
  std::string Title() const override { return name; }
  std::string Description() const override { return desc; }
};

// Carries the child's outcome from the exec callback back into Update: "ok" or the error text,
// shown as a list status message.
struct ChildDone {
  std::string result;
};

class Demo : public Model {
 public:
  Demo()
      : list_({}, std::make_shared<DefaultDelegate>(), 80, 20),
        dialog_(Dialog::New("Do you want to continue?", "", "", "Yes", "No", 0, 0, false)) {
    std::vector<ItemPtr> items;
    // The names mix double-width characters with an "e" followed by a combining accent, so byte
    // count, code point count and column width all differ.
    for (const char* n : {"postgres-prod", "mysql-staging", "日本語のリソース", "mongo-e\u0301", "kube-dev", "ssh-bastion"})
      items.push_back(std::make_shared<Entry>(n, std::string("resource ") + n));
    list_.SetItems(items);
    list_.Title = "Demo";
  }

  Cmd Init() override { return list_.StartSpinner(); }

  // Resizes and child results are handled before the dialog check, so they take effect even while
  // the dialog is open. Anything else then goes to the dialog alone.
  Cmd Update(const Msg& msg) override {
    if (const auto* w = msg.As<WindowSizeMsg>()) {
      width_ = w->Width;
      height_ = w->Height;
      // One row is kept for the header that View puts on top: a height of 24 leaves 23.
      list_.SetSize(width_, height_ - 1);
      dialog_.SetSize(width_, height_ - 1);
      return {};
    }
    if (const auto* done = msg.As<ChildDone>()) return list_.NewStatusMessage("back from child: " + done->result);
    const auto* key = msg.As<KeyMsg>();
    if (dialogOpen_) {
      Cmd c = dialog_.Update(msg);
      // The dialog has already processed this message, so OkSelected is read after its update.
      if (Dialog::Submitted(msg)) {
        dialogOpen_ = false;
        return list_.NewStatusMessage(std::string("answer: ") + (dialog_.OkSelected() ? "yes" : "no"));
      }
      return c;
    }
    // While a filter is being typed, "d" and "x" must reach the list as text.
    if (key && !list_.SettingFilter()) {
      if (key->String() == "d") {
        dialogOpen_ = true;
        return {};
      }
      if (key->String() == "x") {
        // The child blocks in read until it gets a line or end of input.
        return ExecProcess({"sh", "-c", "printf 'child running\\n'; read line"},
                           [](const ombrix::Status& st) -> Msg { return ChildDone{st ? "ok" : st.error().text()}; });
      }
    }
    return list_.Update(msg);
  }

  std::string View() const override {
    // Shows 0x0 until the first WindowSizeMsg.
    std::string head = "demo size " + std::to_string(width_) + "x" + std::to_string(height_);
    return head + "\n" + (dialogOpen_ ? dialog_.View() : list_.View());
  }

 private:
  List list_;
  Dialog dialog_;
  bool dialogOpen_ = false;
  int width_ = 0, height_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Stopping at i + 1 < argc ensures a value follows the flag; a trailing --pidfile is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    // The temporary stream closes at the end of the statement, so the pid is written before Run
    // starts.
    if (std::strcmp(argv[i], "--pidfile") == 0) std::ofstream(argv[i + 1]) << ::getpid() << "\n";
  }
  Demo demo;
  Program program(demo);
  if (auto st = program.Run(); !st) {
    std::cerr << st.error().text() << "\n";
    return 1;
  }
  return 0;
}
