#include "sidecars/common/event_loops.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"

namespace ombrix::sidecars {
namespace {

TEST(EventLoopsTest, LoopsFillInOrderAFewSessionsEachThenSpread) {
  EventLoops loops(3);
  ASSERT_EQ(loops.Size(), 3u);
  std::vector<EventLoops::Place> places;
  std::map<asio::io_context*, int> count;
  auto take = [&](int n) {
    std::vector<asio::io_context*> got;
    for (int i = 0; i < n; ++i) {
      places.push_back(loops.Take());
      got.push_back(&places.back().Loop());
      ++count[got.back()];
    }
    return got;
  };

  // Eight at home, then eight on one other loop, never one here and one there.
  auto first = take(8);
  for (auto* loop : first) EXPECT_EQ(loop, &loops.Home());
  auto second = take(8);
  EXPECT_NE(second.front(), &loops.Home());
  for (auto* loop : second) EXPECT_EQ(loop, second.front());
  auto third = take(8);
  EXPECT_NE(third.front(), &loops.Home());
  EXPECT_NE(third.front(), second.front());
  for (auto* loop : third) EXPECT_EQ(loop, third.front());

  // Every loop has its share: the next ones go where there are fewest, evenly.
  take(6);
  EXPECT_EQ(count.size(), 3u);
  for (auto& [loop, n] : count) EXPECT_EQ(n, 10) << (loop == &loops.Home() ? "home" : "other");

  // Ended sessions make room at home again; a moved place counts once.
  for (auto it = places.begin(); it != places.end();)
    it = &it->Loop() == &loops.Home() ? places.erase(it) : it + 1;
  EventLoops::Place moved = loops.Take();
  EXPECT_EQ(&moved.Loop(), &loops.Home());
  EventLoops::Place again = std::move(moved);
  for (int i = 0; i < 7; ++i) places.push_back(loops.Take());
  for (auto it = places.end() - 7; it != places.end(); ++it) EXPECT_EQ(&it->Loop(), &loops.Home());
  again.Leave();
  again.Leave();
  EXPECT_EQ(&loops.Take().Loop(), &loops.Home());
}

// A busy loop's relayed-message records leave together, one write per hold, even once some
// other record (a session starting) has written what was held early.
TEST(EventLoopsTest, ABusyLoopWritesItsRecordsTogetherNotOnceAPass) {
  struct Counting : log::Output {
    std::mutex mu;
    int writes = 0;
    std::size_t records = 0;
    void write(std::string_view text) override {
      std::lock_guard lock(mu);
      ++writes;
      for (char c : text) records += c == '\n';
    }
  };
  auto out = std::make_shared<Counting>();
  log::Level before = log::level();
  log::install({out});
  log::setLevel(log::Level::Info);
  constexpr int kPasses = 200;
  {
    EventLoops loops(1);
    std::promise<void> done;
    // Each record on its own pass of the loop, all well within one hold.
    std::function<void(int)> pass = [&](int i) {
      if (i == 3) log::info("Session started");
      log::writeMembers(log::Level::Info, "Received message from client", R"("msg":{"Type":"Query","Length":5})");
      if (i + 1 < kPasses) asio::post(loops.Home(), [&, i] { pass(i + 1); });
      else done.set_value();
    };
    asio::post(loops.Home(), [&] { pass(0); });
    done.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(out->mu);
    EXPECT_EQ(out->records, kPasses + 1u);
    EXPECT_LE(out->writes, 4);
  }
  log::install({log::standardError()});
  log::setLevel(before);
}

}  // namespace
}  // namespace ombrix::sidecars
