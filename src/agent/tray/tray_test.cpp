/*
 * Starts the tray with no display on a thread of its own and checks that it blocks until asked to
 * quit, then calls its exit callback once.
 */
#include "agent/tray/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "tray/fake_facility.h"
#include "child_process.h"
#include "temp_home.h"

namespace ombrix::agent::tray {
namespace {

using namespace std::chrono_literals;

TEST(TrayLife, WithoutAGraphicalSessionItWaitsForQuitAndExitsOnce) {
  ombrix::testing::TempHome home;
  home.apply();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto logs = std::make_shared<tray::testing::LogCapture>();
  log::install({logs});
  auto auth = std::make_shared<auth::Auth>("ombrix", true);
  std::atomic<int> exits{0};
  std::atomic<bool> returned{false};
  std::thread agent([&] {
    tray::Run({auth, nullptr, nullptr, "0.5.5", false, {}}, [&] { ++exits; });
    returned = true;
  });
  // Once this line is logged the tray has taken the path without a display, so finding it
  // unreturned means it is waiting.
  EXPECT_TRUE(ombrix::testing::eventually([&] { return logs->has("No tray available", "no graphical session"); }, 10s));
  EXPECT_FALSE(returned);
  // Two threads ask at nearly the same time; the exit count must still be one.
  std::thread other([] { tray::Quit(); });
  tray::Quit();
  other.join();
  agent.join();
  EXPECT_EQ(exits, 1);
  log::install({log::standardError()});
}

}  // namespace
}  // namespace ombrix::agent::tray
