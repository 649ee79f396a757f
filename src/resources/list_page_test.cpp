/*
 * Drives ListPage against a fake agent and checks which entries come out, in what order, and what
 * the agent was asked. The helpers build resources and containers, Fixture queues the listing
 * reply, and tests with ECS services also set the container reply or its failure. Most results are
 * compared by DisplayName, since containers of one service share its ID.
 */
#include "resources/list_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc/fake_agent.h"
#include "ipc/technologies.h"

namespace ombrix::resources {
namespace {

using ::testing::ElementsAre;
using ipc::testing::FakeAgent;
using nlohmann::json;

// The defaults give a resource that passes both filters. With reachable false it has no connector,
// so it is dropped when requireConnector is set.
ipc::Resource resource(const std::string& name, const std::string& tech = "postgres", bool reachable = true) {
  ipc::Resource r;
  r.ID = "res-" + name;
  r.Name = name;
  r.DisplayName = name;
  r.Technology = ipc::LookupTechnology(tech);
  if (reachable) r.LinkedConnectors.push_back({"con-1", "c1", "127.0.0.1", 2222, "lis-1"});
  return r;
}

ipc::Resource ecs(const std::string& name) {
  // The ssh technology has to count as listed, or the expanded entries would be filtered out
  // again. The provider alone triggers the expansion.
  auto r = resource(name, "ssh");
  r.Provider = "aws-ecs";
  return r;
}

// The values are matched to the fields by position, so the order here must follow the struct. Only
// the names and the task ARN vary between containers.
ipc::ECSContainer container(const std::string& name, const std::string& taskArn) {
  return {"res-x", "arn:aws:ecs:us-east-1:1:cluster/dev", "svc", taskArn, "arn:aws:ecs:us-east-1:1:container/" + name,
          name, "rt-" + name};
}

// A well-formed task ARN: its last piece, 0abc, becomes the middle part of names such as
// "svc-0abc-api".
constexpr const char* kTask = "arn:aws:ecs:us-east-1:123456789012:task/dev/0abc";

struct Fixture {
  std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();
  ipc::Ipc client{agent};
  void listing(std::vector<ipc::Resource> rs, std::string next = "") {
    agent->queue("ListResources", {true, ipc::ListResourcesResponse{std::move(rs), std::move(next)}, ""});
  }
  std::vector<std::string> displayNames(const Page& p) {
    std::vector<std::string> out;
    for (auto& r : p.Resources) out.push_back(r.DisplayName);
    return out;
  }
};

TEST(ListPage, AsksForThePageAndReturnsTheNextCursor) {
  Fixture f;
  f.listing({resource("a"), resource("b")}, "next-1");
  auto p = ListPage(f.client, "cur", "asc", 100, true);
  ASSERT_TRUE(p);
  // Cursor, order and limit must reach the agent as given. requireConnector is not sent, since
  // that filter is applied to the reply.
  EXPECT_EQ(f.agent->args.back(), (json{{"Cursor", "cur"}, {"Order", "asc"}, {"Limit", 100}}));
  EXPECT_THAT(f.displayNames(*p), ElementsAre("a", "b"));
  EXPECT_EQ(p->NextCursor, "next-1");
}

TEST(ListPage, AgentErrorIsReturned) {
  Fixture f;
  f.agent->failWith("ListResources", "unauthenticated: token expired");
  auto p = ListPage(f.client, "", "asc", 10, false);
  ASSERT_FALSE(p);
  // The agent's error text comes through with nothing added.
  EXPECT_EQ(p.error().text(), "unauthenticated: token expired");
}

TEST(ListPage, EcsServiceBecomesOneEntryPerContainer) {
  Fixture f;
  f.listing({resource("a"), ecs("svc"), resource("z")});
  f.agent->answer("ListECSContainers", json(std::vector<ipc::ECSContainer>{container("api", kTask),
                                                                            container("worker", kTask)}));
  auto p = ListPage(f.client, "", "asc", 10, false);
  ASSERT_TRUE(p);
  // args[0] belongs to the ListResources call, so args[1] shows that the containers were asked for
  // by the service's ID, not its name.
  EXPECT_EQ(f.agent->args[1], "res-svc");
  // The two containers stand where the service stood, between "a" and "z", and the service itself
  // has no entry.
  EXPECT_THAT(f.displayNames(*p), ElementsAre("a", "svc-0abc-api", "svc-0abc-worker", "z"));
  const auto& api = p->Resources[1];
  // ID, Name, Provider and the connector come from the service; the fields from ClusterArn to
  // RuntimeId come from the container.
  EXPECT_EQ(api.ID, "res-svc");
  EXPECT_EQ(api.Name, "svc");
  EXPECT_EQ(api.ClusterArn, "arn:aws:ecs:us-east-1:1:cluster/dev");
  EXPECT_EQ(api.ServiceName, "svc");
  EXPECT_EQ(api.TaskArn, kTask);
  EXPECT_EQ(api.ContainerArn, "arn:aws:ecs:us-east-1:1:container/api");
  EXPECT_EQ(api.ContainerName, "api");
  EXPECT_EQ(api.RuntimeId, "rt-api");
  EXPECT_EQ(api.Provider, "aws-ecs");
  EXPECT_EQ(api.LinkedConnectors.size(), 1u);
}

TEST(ListPage, FailedContainerListingDropsTheService) {
  Fixture f;
  f.listing({ecs("svc"), resource("b")});
  // Only the service is lost: the page still succeeds and keeps "b".
  f.agent->failWith("ListECSContainers", "boom");
  auto p = ListPage(f.client, "", "asc", 10, false);
  ASSERT_TRUE(p);
  EXPECT_THAT(f.displayNames(*p), ElementsAre("b"));
}

TEST(ListPage, ContainerWithAnUnusableTaskArnIsSkipped) {
  Fixture f;
  f.listing({ecs("svc")});
  // "two" lacks the cluster and "four" has a piece too many, so neither splits into three. "noarn"
  // has no ARN prefix and "short" lacks the region and account sections. One bad container must
  // not stop the loop, so "ok", listed last, still comes out.
  f.agent->answer("ListECSContainers",
                  json(std::vector<ipc::ECSContainer>{
                      container("two", "arn:aws:ecs:us-east-1:1:task/0abc"),
                      container("four", "arn:aws:ecs:us-east-1:1:task/dev/0abc/extra"),
                      container("noarn", "task/dev/0abc"),
                      container("short", "arn:aws:ecs:task/dev/0abc"),
                      container("ok", kTask),
                  }));
  auto p = ListPage(f.client, "", "asc", 10, false);
  ASSERT_TRUE(p);
  EXPECT_THAT(f.displayNames(*p), ElementsAre("svc-0abc-ok"));
}

TEST(ListPage, KeepsListedTechnologiesAndReachableResources) {
  // kept is in listing order, because the filters never reorder entries.
  struct Case {
    bool requireConnector;
    std::vector<std::string> kept;
  } cases[] = {
      {false, {"pg", "k8s", "lonely"}},
      {true, {"pg", "k8s"}},
  };
  for (auto& c : cases) {
    Fixture f;
    // s3, redshift and dynamodb are expected to be unlisted and go in both cases, although each
    // has a connector. "lonely" is listed but has none, so only requireConnector removes it.
    f.listing({resource("pg"), resource("s3", "s3"), resource("k8s", "kubernetes"), resource("rs", "redshift"),
               resource("dyn", "dynamodb"), resource("lonely", "mysql", false)});
    auto p = ListPage(f.client, "", "asc", 10, c.requireConnector);
    ASSERT_TRUE(p);
    EXPECT_EQ(f.displayNames(*p), c.kept);
  }
}

}  // namespace
}  // namespace ombrix::resources
