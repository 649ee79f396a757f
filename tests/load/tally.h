#pragma once
// What a load's clients report from many threads: answers that were right, those that were
// not, and the first few of the latter for the test's message.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix::load {

class Tally {
 public:
  void ok() { ++ok_; }
  void fail(const std::string& what) {
    ++failed_;
    std::lock_guard lock(mu_);
    if (first_.size() < 10) first_.push_back(what);
  }

  long oks() const { return ok_; }
  long failures() const { return failed_; }
  std::vector<std::string> firstFailures() const {
    std::lock_guard lock(mu_);
    return first_;
  }

 private:
  std::atomic<long> ok_{0}, failed_{0};
  mutable std::mutex mu_;
  std::vector<std::string> first_;
};

}  // namespace ombrix::load
