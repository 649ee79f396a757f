/*
 * Samples a process's memory, threads and descriptors from /proc and compares two samples. A test
 * takes an idle reading after warm-up, runs its load, polls until thread and descriptor counts
 * match again, then asserts on the last sample. A value that could not be read stays at -1.
 */
#include "footprint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ombrix::load {

std::string Footprint::text() const {
  std::ostringstream s;
  s << "RSS " << rssKb << " kB, " << threads << " threads, " << fds << " fds";
  return s.str();
}

Footprint readFootprint(pid_t pid) {
  Footprint f;
  std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "VmRSS:")
      in >> f.rssKb;
    else if (key == "Threads:")
      in >> f.threads;
  }
  std::error_code ec;
  int fds = 0;
  // Counted in a local first, so a directory that cannot be opened or fails midway leaves fds at
  // -1, not at a partial count.
  for (std::filesystem::directory_iterator it(proc + "/fd", ec), end; !ec && it != end; it.increment(ec)) ++fds;
  if (!ec) f.fds = fds;
  return f;
}

Footprint idleFootprint(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return readFootprint(pid);
}

Footprint settledFootprint(pid_t pid, const Footprint& idle, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds settle) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  Footprint now = readFootprint(pid);
  // Memory is not waited for, as it need not return to its exact idle value.
  while ((now.threads != idle.threads || now.fds != idle.fds) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = readFootprint(pid);
  }
  std::this_thread::sleep_for(settle);
  return readFootprint(pid);
}

void expectBackToIdle(const Footprint& idle, const Footprint& after) {
  // Two failed readings would both hold -1 and pass the equality checks below.
  EXPECT_TRUE(idle.valid() && after.valid()) << idle.text() << " / " << after.text();
  EXPECT_EQ(after.threads, idle.threads);
  EXPECT_EQ(after.fds, idle.fds);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(after.rssKb, idle.rssKb + kRssMarginKb) << "idle: " << idle.text() << ", after: " << after.text();
#endif
}

}  // namespace ombrix::load
