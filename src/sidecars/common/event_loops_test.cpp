#include "sidecars/common/event_loops.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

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

}  // namespace
}  // namespace ombrix::sidecars
