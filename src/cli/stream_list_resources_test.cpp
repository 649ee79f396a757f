/*
 * Exercises streamListResources against a fake agent with queued pages, in both output formats.
 * page builds one response, Stream queues a run of them and works out which names should come out,
 * and the tests compare that with the parsed output. The remaining cases cover a failing page, an
 * empty list and a cursor that stands still.
 */
#include "cli/stream_list_resources.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "cli/fake_runtime.h"
#include "ipc/technologies.h"

namespace ombrix::cli {
namespace {

using ::testing::ElementsAre;
using testing::FakeAgent;
using testing::json;

ipc::ListResourcesResponse page(int from, int count, std::string next) {
  ipc::ListResourcesResponse resp;
  for (int i = from; i < from + count; ++i) {
    ipc::Resource r;
    r.ID = "res-" + std::to_string(i);
    r.Name = r.DisplayName = "r" + std::to_string(i);
    // Every seventh resource from 3 on is s3 and, below, every eleventh from 5 on has no
    // connector; expected uses the same two remainders to leave these out, so the two have to
    // change together.
    r.Technology = ipc::LookupTechnology(i % 7 == 3 ? "s3" : "postgres");
    if (i % 11 != 5) r.LinkedConnectors.push_back({"con", "c", "127.0.0.1", 1, ""});
    resp.Resources.push_back(r);
  }
  resp.NextCursor = std::move(next);
  return resp;
}

struct Stream {
  std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();
  ipc::Ipc client{agent};
  std::ostringstream out;
  void pages(int total) {
    for (int from = 0; from < total; from += kStreamPageSize) {
      int count = std::min(kStreamPageSize, total - from);
      // For 260 resources this gives pages of 100, 100 and 60 with cursors after-100, after-200
      // and an empty one that ends the listing.
      std::string next = from + count < total ? "after-" + std::to_string(from + count) : "";
      agent->queue("ListResources", {true, page(from, count, next), ""});
    }
  }
  // What should be written: listed and reachable ones.
  static std::vector<std::string> expected(int total) {
    std::vector<std::string> out;
    for (int i = 0; i < total; ++i)
      if (i % 7 != 3 && i % 11 != 5) out.push_back("r" + std::to_string(i));
    return out;
  }
};

TEST(StreamListResources, JsonLinesOverEveryPage) {
  Stream s;
  s.pages(260);
  ASSERT_TRUE(streamListResources(s.client, "jsonl", s.out));
  ASSERT_EQ(s.agent->args.size(), 3u);
  EXPECT_EQ(s.agent->args[0], (json{{"Cursor", ""}, {"Order", "asc"}, {"Limit", 100}}));
  EXPECT_EQ(s.agent->args[1]["Cursor"], "after-100");
  EXPECT_EQ(s.agent->args[2]["Cursor"], "after-200");
  std::vector<std::string> names;
  std::istringstream lines(s.out.str());
  for (std::string line; std::getline(lines, line);) names.push_back(json::parse(line).at("name"));
  EXPECT_EQ(names, Stream::expected(260));
}

TEST(StreamListResources, YamlDocumentsOverEveryPage) {
  Stream s;
  s.pages(150);
  ASSERT_TRUE(streamListResources(s.client, "yaml", s.out));
  auto docs = YAML::LoadAll(s.out.str());
  std::vector<std::string> names;
  for (auto& d : docs) names.push_back(d["name"].as<std::string>());
  EXPECT_EQ(names, Stream::expected(150));
  // The separator belongs between documents, not before the first.
  EXPECT_FALSE(s.out.str().starts_with("---"));
}

TEST(StreamListResources, EarlierPagesStayWrittenWhenALaterOneFails) {
  Stream s;
  s.agent->queue("ListResources", {true, page(0, 100, "c1"), ""});
  s.agent->queue("ListResources", {false, nullptr, "deadline_exceeded: timeout"});
  auto st = streamListResources(s.client, "yaml", s.out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "deadline_exceeded: timeout");
  // The output must still parse as YAML after the failure, with each expected document of the
  // first page in it.
  EXPECT_EQ(YAML::LoadAll(s.out.str()).size(), Stream::expected(100).size());
}

TEST(StreamListResources, EmptyListWritesNothing) {
  Stream s;
  s.agent->answer("ListResources", json::object());
  ASSERT_TRUE(streamListResources(s.client, "yaml", s.out));
  EXPECT_EQ(s.out.str(), "");
}

TEST(StreamListResources, ACursorThatDoesNotMoveStops) {
  Stream s;
  s.agent->answer("ListResources", page(0, 2, "same"));
  auto st = streamListResources(s.client, "jsonl", s.out);
  ASSERT_FALSE(st);
  EXPECT_EQ(s.agent->args.size(), 2u);
  std::string text = s.out.str();
  // The first call goes from an empty cursor to "same", the second gets "same" again and stops,
  // but only after its records are written: 2 pages of 2 records make 4 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

}  // namespace
}  // namespace ombrix::cli
