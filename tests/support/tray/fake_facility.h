/*
 * Stands in for the tray's real surroundings so a test can drive it step by step: a menu held as
 * plain data, a clock that moves only on request, and a store for log lines. The code under test
 * blocks in Run() or in ManualTicker::wait() on its own threads, while the test thread waits for
 * it with waitReady() or settle(), then acts and looks. Each class guards its fields with its own
 * mutex and hands out copies, so a test reads a consistent snapshot.
 */
#pragma once
// Test doubles: a facility that records the menu, a clock the test moves, captured log lines.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/tray/facility.h"
#include "agent/tray/ticker.h"
#include "core/log.h"

namespace ombrix::agent::tray::testing {

// One row of the recorded menu. A separator takes a row too, with a default spec, so it uses up an
// index like an item does.
struct Entry {
  ItemSpec spec;
  bool separator = false;
};

class FakeFacility : public Facility {
 public:
  void Run(std::function<void()> ready, std::function<void(ItemId)> clicked) override {
    {
      // A Quit() that came first is not lost: the run is counted, but ready is never called and
      // nothing blocks.
      std::lock_guard lock(mu_);
      ++runs_;
      if (quit_) return;
      clicked_ = std::move(clicked);
    }
    // Called without mu_, because building the menu from here goes through AddItem(), which locks
    // it.
    if (ready) ready();
    std::unique_lock lock(mu_);
    // Set only after ready has returned, so waitReady() releases the test once the callback's menu
    // entries are in place.
    ready_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return quit_; });
  }
  void Quit() override {
    std::lock_guard lock(mu_);
    quit_ = true;
    ++quits_;
    cv_.notify_all();
  }
  void SetIcon(Icon icon) override { locked([&] { icon_ = icon; }); }
  void SetTooltip(const std::string& text) override { locked([&] { tooltip_ = text; }); }
  ItemId AddItem(const ItemSpec& spec) override {
    std::lock_guard lock(mu_);
    entries_.push_back({spec, false});
    // The id is the row's index. Rows are never removed, so an id stays valid; an unknown one
    // makes at() throw.
    return static_cast<ItemId>(entries_.size() - 1);
  }
  void AddSeparator() override { locked([&] { entries_.push_back({{}, true}); }); }
  void SetTitle(ItemId id, const std::string& t) override { locked([&] { entries_.at(id).spec.title = t; }); }
  void SetVisible(ItemId id, bool v) override { locked([&] { entries_.at(id).spec.visible = v; }); }
  void SetEnabled(ItemId id, bool v) override { locked([&] { entries_.at(id).spec.enabled = v; }); }
  void SetChecked(ItemId id, bool v) override { locked([&] { entries_.at(id).spec.checked = v; }); }

  void waitReady() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_ || quit_; });
  }
  std::vector<Entry> entries() {
    std::lock_guard lock(mu_);
    return entries_;
  }
  // The item whose title starts with `prefix` (titles change: "Connected" / "Disconnected").
  ItemId find(const std::string& prefix) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (!entries_[i].separator && entries_[i].spec.title.starts_with(prefix)) return static_cast<ItemId>(i);
    throw std::runtime_error("no item " + prefix);
  }
  ItemSpec item(ItemId id) {
    std::lock_guard lock(mu_);
    return entries_.at(id).spec;
  }
  void click(ItemId id) {
    std::function<void(ItemId)> clicked;
    // The callback is copied under the lock and run outside it, so it may change the menu. It runs
    // on the test's thread, and needs a Run() that has stored it.
    locked([&] { clicked = clicked_; });
    clicked(id);
  }
  Icon icon() {
    std::lock_guard lock(mu_);
    return icon_;
  }
  std::string tooltip() {
    std::lock_guard lock(mu_);
    return tooltip_;
  }
  int quits() {
    std::lock_guard lock(mu_);
    return quits_;
  }
  int runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }

 private:
  template <class F>
  void locked(F f) {
    std::lock_guard lock(mu_);
    f();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
  Icon icon_ = Icon::Normal;
  std::string tooltip_;
  std::function<void(ItemId)> clicked_;
  bool quit_ = false, ready_ = false;
  int quits_ = 0, runs_ = 0;
};

// Time passes only when the test says so.
class ManualTicker : public Ticker {
 public:
  bool wait(std::stop_token stop, std::chrono::milliseconds d) override {
    std::unique_lock lock(mu_);
    auto deadline = now_ + d;
    // A multiset, since two tasks may share a deadline; erasing by iterator later removes just
    // this wait.
    auto it = deadlines_.insert(deadline);
    cv_.notify_all();
    // True when the deadline is reached, false when a stop request ends the wait first.
    bool reached = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
    deadlines_.erase(it);
    cv_.notify_all();
    return reached;
  }
  // Waits until `n` waits are pending and none of them is due.
  void settle(std::size_t n) {
    std::unique_lock lock(mu_);
    // A due wait stays listed until its thread wakes and erases it. With now_ at 1000 ms, a
    // deadline of 1000 holds this back until that task waits again, say for 2000. It blocks for
    // good if the count never becomes n.
    cv_.wait(lock, [&] {
      return deadlines_.size() == n && std::all_of(deadlines_.begin(), deadlines_.end(), [&](auto d) { return d > now_; });
    });
  }
  // Moves time on, then lets the `n` waiting tasks finish their rounds.
  void advance(std::chrono::milliseconds d, std::size_t n) {
    {
      std::lock_guard lock(mu_);
      now_ += d;
      cv_.notify_all();
    }
    settle(n);
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::milliseconds now_{0};
  std::multiset<std::chrono::milliseconds> deadlines_;
};

class LogCapture : public log::Output {
 public:
  void write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  bool has(const std::string& needle) {
    std::lock_guard lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(), [&](auto& l) { return l.find(needle) != std::string::npos; });
  }
  // One record with this message and this error.
  bool has(const std::string& message, const std::string& error) {
    std::lock_guard lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(), [&](auto& l) {
      // Both parts must be in the same line, in compact JSON. The closing quotes make the values
      // match whole, not as prefixes.
      return l.find("\"message\":\"" + message + "\"") != std::string::npos &&
             l.find("\"error\":\"" + error + "\"") != std::string::npos;
    });
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace ombrix::agent::tray::testing
