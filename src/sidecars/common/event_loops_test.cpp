#include "sidecars/common/event_loops.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace ombrix::sidecars {
namespace {

TEST(EventLoopsTest, SessionsShareTheFirstLoopUntilItHasAFewThenSpread) {
  EventLoops loops(3);
  ASSERT_EQ(loops.Size(), 3u);
  std::vector<EventLoops::Place> places;
  for (int i = 0; i < 8; ++i) places.push_back(loops.Take());
  for (auto& p : places) EXPECT_EQ(&p.Loop(), &loops.Home());

  // The next ones go where there are fewest: the other loops first, then evenly.
  std::vector<asio::io_context*> next;
  for (int i = 0; i < 16; ++i) {
    places.push_back(loops.Take());
    next.push_back(&places.back().Loop());
  }
  std::map<asio::io_context*, int> count;
  for (auto& p : places) ++count[&p.Loop()];
  EXPECT_EQ(count.size(), 3u);
  for (auto& [loop, n] : count) EXPECT_EQ(n, 8) << (loop == &loops.Home() ? "home" : "other");

  // Ended sessions make room at home again; a moved place counts once.
  places.erase(places.begin(), places.begin() + 8);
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
