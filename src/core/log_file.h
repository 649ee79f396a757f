#pragma once
// Size-rotating log file: main.log rotates to main-<UTC time>.log.gz.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.h"
#include "core/log.h"

namespace ombrix::log {

struct RotationPolicy {
  std::uint64_t maxBytes = 10u * 1024 * 1024;
  int maxBackups = 5;
  std::chrono::hours maxAge{24 * 30};
  bool compress = true;
};

class RotatingFile : public Output {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static Result<std::shared_ptr<RotatingFile>> Open(std::string path, RotationPolicy policy = {},
                                                    Clock clock = std::chrono::system_clock::now);
  ~RotatingFile() override;
  void write(std::string_view line) override;

  // Rotated files are compressed and old ones pruned on a thread of their own: waits for that.
  void WaitForArchives();

  // "main-2006-01-02T15-04-05.000.log" for main.log rotated at t (UTC).
  static std::string backupName(const std::string& path, std::chrono::system_clock::time_point t);

 private:
  RotatingFile(std::string path, RotationPolicy policy, Clock clock);
  Status openExisting();
  Status rotate();
  void archive(std::string backup);
  void joinArchiver();

  std::mutex mu_;
  std::string path_;
  RotationPolicy policy_;
  Clock clock_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::thread archiver_;
};

}  // namespace ombrix::log
