/*
 * Follows resources through the struct, the ordered document and an encoder, then inspects the
 * text that reached a string stream. JSON is compared byte for byte, which pins key order, omitted
 * fields and the closing newline. YAML is checked as text and also parsed back with yaml-cpp,
 * because quoting matters as much as the value. The quoting rule is tested directly as well, with
 * words on both sides of it.
 */
#include "cli/list_output.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "cli/list_encoders.h"
#include "ipc/technologies.h"

namespace ombrix::cli {
namespace {

// Created and LinkedSidecars have no key in the output, so a leak of either would break the exact
// comparison. The second connector has only an id and a name, to show omission inside the nested
// list.
ipc::Resource full() {
  return {.ID = "res-1", .Name = "svc", .DisplayName = "svc-0abc-api", .Hostname = "ecs.example",
          .Technology = ipc::LookupTechnology("ssh"), .Provider = "aws-ecs", .IsConnected = true,
          .IsCurrentContext = true, .LocalPort = 2222, .LocalPath = "/tmp/s", .ConfigPath = "~/.ssh/config",
          .Created = 1700000000, .LinkedSidecars = {{"sc", "side", "h", 1, "l"}},
          .LinkedConnectors = {{"con-1", "c1", "10.0.0.1", 2222, "lis-1"}, {"con-2", "c2", "", 0, ""}},
          .ClusterArn = "cl", .ServiceName = "sn", .TaskArn = "ta", .ContainerArn = "ca", .ContainerName = "api",
          .RuntimeId = "rt"};
}

std::string jsonLine(const ipc::Resource& r) {
  std::ostringstream s;
  BufferedWriter w(s);
  JsonLinesEncoder e(w);
  EXPECT_TRUE(e.Encode(listOutputDocument(resourceToListResourceOutput(r))));
  // Must come before the stream is read, or text still held by the writer would be missing.
  EXPECT_TRUE(w.Flush());
  return s.str();
}

TEST(ListOutput, EveryKeyInTableOrder) {
  EXPECT_EQ(jsonLine(full()),
            R"({"id":"res-1","name":"svc","display_name":"svc-0abc-api","hostname":"ecs.example",)"
            R"("technology":"ssh","provider":"aws-ecs","is_connected":true,"is_current_context":true,)"
            R"("local_port":2222,"local_path":"/tmp/s","config_path":"~/.ssh/config","linked_connectors":[)"
            R"({"id":"con-1","name":"c1","hostname":"10.0.0.1","listener_port":2222,"listener_id":"lis-1"},)"
            R"({"id":"con-2","name":"c2"}],"cluster_arn":"cl","service_name":"sn","task_arn":"ta",)"
            R"("container_arn":"ca","container_name":"api","runtime_id":"rt"})"
            "\n");
}

TEST(ListOutput, EmptyOptionalFieldsAreLeftOut) {
  EXPECT_EQ(jsonLine(ipc::Resource{}), R"({"id":"","name":"","display_name":"","technology":"","is_connected":false})"
                                       "\n");
}

// The two bytes c3 a9 are valid UTF-8 and stay; a lone ff cannot occur in UTF-8 and becomes
// U+FFFD, written as ef bf bd.
TEST(ListOutput, JsonKeepsHtmlCharactersAndMendsBadUtf8) {
  ipc::Resource r;
  r.Name = "<a&b>";
  r.DisplayName = std::string("caf\xc3\xa9 \xff");
  EXPECT_EQ(jsonLine(r), "{\"id\":\"\",\"name\":\"<a&b>\",\"display_name\":\"caf\xc3\xa9 \xef\xbf\xbd\","
                         "\"technology\":\"\",\"is_connected\":false}\n");
}

TEST(ListOutput, YamlDocumentsAreSeparatedAndReadBack) {
  std::ostringstream s;
  BufferedWriter w(s);
  YamlStreamEncoder e(w);
  ipc::Resource tricky;
  tricky.ID = "123";
  tricky.Name = "true";
  tricky.DisplayName = "a: b # c";
  tricky.Hostname = "2024-01-01";
  tricky.Provider = "null";
  tricky.LocalPath = "-1.5";
  tricky.ConfigPath = "line\nbreak";
  tricky.ContainerName = "yes";
  ASSERT_TRUE(e.Encode(listOutputDocument(resourceToListResourceOutput(full()))));
  ASSERT_TRUE(e.Encode(listOutputDocument(resourceToListResourceOutput(tricky))));
  ASSERT_TRUE(e.Close());
  ASSERT_TRUE(w.Flush());
  std::string text = s.str();
  // The text starts with the first key, so no `---` stands before the first document.
  EXPECT_TRUE(text.starts_with("id: res-1\nname: svc\n")) << text;
  EXPECT_THAT(text, ::testing::HasSubstr("\nlinked_connectors:\n  - id: con-1\n    name: c1\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\nruntime_id: rt\n---\nid: \"123\"\n"));

  auto docs = YAML::LoadAll(text);
  ASSERT_EQ(docs.size(), 2u);
  std::vector<std::string> keys;
  for (auto kv : docs[0]) keys.push_back(kv.first.as<std::string>());
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "name", "display_name", "hostname", "technology", "provider",
                                           "is_connected", "is_current_context", "local_port", "local_path",
                                           "config_path", "linked_connectors", "cluster_arn", "service_name",
                                           "task_arn", "container_arn", "container_name", "runtime_id"));
  // The second connector has no hostname, port or listener id, which leaves two entries.
  EXPECT_EQ(docs[0]["linked_connectors"][1].size(), 2u);
  EXPECT_EQ(docs[0]["local_port"].as<int>(), 2222);
  EXPECT_TRUE(docs[0]["is_connected"].as<bool>());
  const auto& d = docs[1];
  // Quoted where a plain form would read as another type.
  for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"id", "123"}, {"name", "true"}, {"display_name", "a: b # c"}, {"hostname", "2024-01-01"},
           {"provider", "null"}, {"local_path", "-1.5"}, {"config_path", "line\nbreak"},
           {"container_name", "yes"}}) {
    // yaml-cpp tags a quoted scalar `!` and a plain one `?`, so this proves the quotes, which the
    // value alone would not.
    EXPECT_EQ(d[key].Tag(), "!") << key;
    EXPECT_EQ(d[key].as<std::string>(), value) << key;
  }
  // A missing key converts to false, but a present one converts to true even when its value is
  // false.
  EXPECT_FALSE(d["is_current_context"]);
}

TEST(ListOutput, YamlQuotingRule) {
  // Some of these are special only in YAML 1.1: `off` and `Y` are booleans there, and `10:20` is a
  // base-60 number, 10 * 60 + 20 = 620.
  for (auto s : {"", "~", "Null", "TRUE", "off", "Y", "0", "12", "+1", "-.5", ".5", "1e3", ".inf", "-.Inf", ".NaN",
                 "0x1f", "10:20"})
    EXPECT_TRUE(yamlReadsAsNonString(s)) << s;
  // A special word must match as a whole: `nullable` merely begins with null, `ontology` with on,
  // and `-x` has a sign but no digits.
  for (auto s : {"web1", "pg-1", "-x", "nullable", "ontology", "host.example", "a1"})
    EXPECT_FALSE(yamlReadsAsNonString(s)) << s;
}

}  // namespace
}  // namespace ombrix::cli
