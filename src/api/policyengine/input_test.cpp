/*
 * Exercises the policy input's JSON conversion through its public functions. Text goes in through
 * parseInput and is checked member by member, toJson output is checked for keys and their order,
 * and a trip through nlohmann::json covers the codec hooks. The remaining tests pin the lenient
 * rules on case and null, and the wording of errors.
 */
#include "api/policyengine/input.h"

#include <gtest/gtest.h>

namespace ombrix::policyengine {
namespace {

TEST(ApiPolicyInput, ReadsTheDocumentedKeys) {
  // Holds cases beyond plain keys: datastore has both port and Port, so reading either spelling
  // would show up in the checks, columns ends with a null, and the last key is unknown.
  auto in = parseInput(R"({
    "PolicyRuleType": "POLICY_RULE_TYPE_PRE", "table_name": "t", "client_ip_address": "10.0.0.1",
    "client_tls": true, "statement_type": "SELECT", "db_name": "app",
    "schema_paths": ["public"], "table_paths": ["public.users"], "columns_tags": ["pii"],
    "column_name": "email", "column_path": "p", "data_label": "dl", "user_type": "human",
    "application": {"id": "a1", "name": "psql", "environment": "prod"},
    "user": {"id": "u", "type": "t", "username": "n", "email": "e", "groups": ["g"], "group_ids": ["gi"]},
    "end_user": {"email": "end@x"},
    "device": {"hardware": {"serial_number": "SN", "hardware_uuid": "U"}, "software": {"time_since_boot": "5"}},
    "native_user": "postgres",
    "datastore": {"id": "d", "name": "n", "technology": "postgres", "hostname": "h", "port": 5432, "Port": 1},
    "resource": {"id": "r", "port": 7},
    "connector": {"id": "c", "name": "cn"},
    "columns": [{"index": 1, "name": "email", "value": {"any": [1, "x"]}, "start": 3, "end": 4}, null],
    "file": {"file_name": "f.csv", "image": {"width": 10, "faces_count": 2}, "video": {"faces": true},
             "columns": [{"tags": ["t"]}]},
    "aws": {"account": {"account_id": "123", "region": "eu-west-1"}, "ec2": {"instance_id": "i", "tags": ["x"]},
            "ecs": {"cluster_name": "c", "task_tags": ["tt"]}},
    "space": {"id": "s", "name": "sn"},
    "unknown": 1
  })");
  // An assertion rather than an expectation, because the lines below dereference the result.
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_EQ(in->PolicyRuleType, "POLICY_RULE_TYPE_PRE");
  EXPECT_EQ(in->TableName, "t");
  EXPECT_TRUE(in->ClientTLS);
  EXPECT_EQ(in->ColumnTags, std::vector<std::string>{"pii"});
  EXPECT_EQ(in->Application.Environment, "prod");
  EXPECT_EQ(in->User.GroupIds, std::vector<std::string>{"gi"});
  EXPECT_EQ(in->EndUser.Email, "end@x");
  EXPECT_EQ(in->Device.HardwareInfo.SerialNumber, "SN");
  EXPECT_EQ(in->Device.SoftwareInfo.TimeSinceBoot, "5");
  EXPECT_EQ(in->Datastore.Technology, "postgres");
  EXPECT_EQ(in->Datastore.Port, 0);  // never read from JSON
  EXPECT_EQ(in->Resource.Port, 0);
  // The null entry counts, and the size must hold before the elements are indexed.
  ASSERT_EQ(in->Columns.size(), 2u);
  // The nested object must arrive unchanged, since Value takes any kind of JSON without a type
  // check.
  EXPECT_EQ(in->Columns[0].Value, nlohmann::json::parse(R"({"any": [1, "x"]})"));
  EXPECT_EQ(in->Columns[0].End, 4);
  // A null element stays a default Column instead of being dropped or refused.
  EXPECT_EQ(in->Columns[1], Column{});
  EXPECT_EQ(in->File.Image.FacesCount, 2);
  EXPECT_TRUE(in->File.Video.Faces);
  EXPECT_EQ(in->File.Columns.at(0).Tags, std::vector<std::string>{"t"});
  EXPECT_EQ(in->AWS.Account.Region, "eu-west-1");
  EXPECT_EQ(in->AWS.ECS.TaskTags, std::vector<std::string>{"tt"});
  EXPECT_EQ(in->Space.Name, "sn");
}

TEST(ApiPolicyInput, WritesEveryKeyButPort) {
  RequestPolicyEvaluationInput in;
  // Nonzero ports, so that writing them by mistake would alter the datastore text compared below.
  in.Datastore.Port = 5432;
  in.Resource.Port = 7;
  in.ColumnTags = {"pii"};
  auto j = toJson(in);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Vector equality checks order as well as presence, so moving a line in the fields listing fails
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "PolicyRuleType", "table_name", "application", "client_ip_address", "client_tls",
                      "statement_type", "db_name", "schema_paths", "table_paths", "columns_tags", "column_name",
                      "column_path", "data_label", "user_type", "user", "end_user", "device", "native_user",
                      "datastore", "resource", "connector", "columns", "file", "aws", "space"}));
  EXPECT_EQ(j["datastore"].dump(), R"({"id":"","name":"","technology":"","hostname":""})");
  EXPECT_EQ(j["columns_tags"].dump(), R"(["pii"])");
  EXPECT_EQ(j["device"]["hardware"].size(), 9u);
  EXPECT_EQ(j["device"]["software"].size(), 9u);
  // An empty list must be written as [], not as null or left out.
  EXPECT_TRUE(j["aws"]["ec2"]["tags"].is_array());

  // Through a JSON codec and back, everything but the ports survives.
  in.AWS.EC2.Tags = {"a"};
  in.Columns.push_back(Column{});
  // A fraction shows that Value survives both text conversions as a number; the default null would
  // come back even if the key were ignored.
  in.Columns[0].Value = 3.5;
  // The assignment calls to_json, and get below calls from_json, so this covers the hooks and not
  // just toJson.
  nlohmann::json wire = in;
  auto back = wire.get<RequestPolicyEvaluationInput>();
  RequestPolicyEvaluationInput want = in;
  // Equality includes the ports, which come back as 0, so the expected copy has to drop 5432 and 7
  // first.
  want.Datastore.Port = 0;
  want.Resource.Port = 0;
  EXPECT_EQ(back, want);
}

TEST(ApiPolicyInput, KeysMatchRegardlessOfCase) {
  // Mixes all lower case, all upper case and capitalised keys, the last two also on nested
  // records, so folding is checked at each level.
  auto in = parseInput(R"({"policyruletype": "x", "DB_NAME": "app", "AWS": {"Account": {"Region": "r"}}})");
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_EQ(in->PolicyRuleType, "x");
  EXPECT_EQ(in->DbName, "app");
  EXPECT_EQ(in->AWS.Account.Region, "r");
}

TEST(ApiPolicyInput, NullsLeaveZeroValues) {
  // One null each for a string, a list, a record and a bool: none may reach the kind check for its
  // type.
  auto in = parseInput(R"({"db_name": null, "schema_paths": null, "aws": null, "client_tls": null})");
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_EQ(*in, RequestPolicyEvaluationInput{});
  EXPECT_TRUE(parseInput("null"));
}

TEST(ApiPolicyInput, WrongKindsAreErrors) {
  struct Case {
    const char* doc;
    // A fragment that the error text must contain, so most rows pin just the path or the expected
    // type.
    const char* want;
  };
  // The rows cover each decoder that checks kinds, plus two roots. The list element 1 fails as a
  // string, 1.5 is not an integer, and 18446744073709551615 is an integer but too large for int64.
  // The unfinished document fails in the parser instead.
  for (auto c : std::vector<Case>{
           {R"({"client_tls": "yes"})", "cannot unmarshal string into field RequestPolicyEvaluationInput.client_tls of type bool"},
           {R"({"db_name": 5})", "of type string"},
           {R"({"schema_paths": "public"})", "RequestPolicyEvaluationInput.schema_paths"},
           {R"({"schema_paths": [1]})", "of type string"},
           {R"({"aws": {"account": {"region": 1}}})", "RequestPolicyEvaluationInput.aws.account.region"},
           {R"({"columns": [{"index": 1.5}]})", "of type int64"},
           {R"({"file": {"image": {"width": 18446744073709551615}}})", "of type int64"},
           {R"({"datastore": []})", "of type object"},
           {R"([])", "cannot unmarshal array"},
           {R"({"db_name": )", "invalid JSON"},
       }) {
    auto in = parseInput(c.doc);
    // Stops before error() is called on a result that holds a value.
    ASSERT_FALSE(in) << c.doc;
    EXPECT_TRUE(in.error().contains(c.want)) << c.doc << " -> " << in.error().text();
  }
  // The same kind of mistake on the codec path must surface as an exception, since get has no
  // error result.
  EXPECT_THROW(nlohmann::json::parse(R"({"client_tls": 1})").get<RequestPolicyEvaluationInput>(),
               nlohmann::json::type_error);
}

}  // namespace
}  // namespace ombrix::policyengine
