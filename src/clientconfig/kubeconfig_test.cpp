/*
 * Exercises the kubeconfig model as a round trip: text goes through a `Reader` into a
 * `KubeConfig`, is rendered back to YAML, and in several tests is read again. Inputs are strings
 * held in memory, so no real kubeconfig is touched. The small helpers at the top carry this path,
 * and each test builds its own `KubeConfig`, so the order of the tests doesn't matter. Some checks
 * look at the exact rendered text and others at the tree read back, because a rewrite may change
 * the layout but not the meaning.
 */
#include "clientconfig/kubeconfig.h"

#include <gtest/gtest.h>

#include "clientconfig/kubeconfig_text.h"

namespace ombrix::clientconfig::kubeconfig {
namespace {

// Hands back the result unopened, so tests of malformed text can look at the error. The reader
// needs a name because `NewKubeConfigFromReader` takes a non-const reference, which a temporary
// can't bind to.
Result<KubeConfig> parse(const std::string& text) {
  StringReader r(text);
  return NewKubeConfigFromReader(r);
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed
// parse the test is marked failed but goes on with a default `KubeConfig`, so later mismatches may
// just follow from the first one.
KubeConfig mustParse(const std::string& text) {
  auto k = parse(text);
  EXPECT_TRUE(k) << k.error().text();
  return k ? *k : KubeConfig{};
}

// What text reads as, rendered; that text read again, which must render the same.
struct Rewrite {
  // Tests unpack this struct as `auto [out, back]`, which goes by position: keep the text first
  // and the model second.
  std::string out;
  KubeConfig back;
};
Rewrite rewrite(const std::string& text) {
  Rewrite r{mustParse(text).Render(), {}};
  r.back = mustParse(r.out);
  // Rendering must settle after one pass. The first output may differ from the input in layout,
  // but rendering what it reads as has to give identical bytes.
  EXPECT_EQ(r.back.Render(), r.out);
  return r;
}

TEST(KubeConfigTest, EmptySourceGivesDefaults) {
  // No bytes, a comment alone and a bare document marker all hold no content, and count as an
  // empty configuration, not as a document of the wrong shape.
  for (std::string text : {"", "# nothing yet\n", "---\n"}) {
    KubeConfig k = mustParse(text);
    EXPECT_EQ(k.APIVersion, "v1");
    EXPECT_EQ(k.Kind, "Config");
    EXPECT_TRUE(k.Clusters.empty());
    // Empty lists and preferences are still written, as `[]` and `{}`, while an unset current
    // context gets no line at all.
    EXPECT_EQ(k.Render(),
              "apiVersion: v1\n"
              "clusters: []\n"
              "contexts: []\n"
              "kind: Config\n"
              "preferences: {}\n"
              "users: []\n");
  }
}

TEST(KubeConfigTest, WritesKeysInModelOrderWithListsAtTheirKeysIndentation) {
  // The input has its top-level keys in reverse order and mixes indented lists, unindented lists
  // and bracketed maps, so none of the expected layout can come from copying the source.
  KubeConfig k = mustParse(
      "users:\n"
      "  - user:\n"
      "      exec: {command: ombrix, apiVersion: client.authentication.k8s.io/v1, args: [auth, credentials],\n"
      "             interactiveMode: IfAvailable, provideClusterInfo: false,\n"
      "             env: [{name: A, value: '1'}]}\n"
      "    name: ombrix\n"
      "kind: Config\n"
      "current-context: ombrix/db\n"
      "contexts:\n"
      "- name: ombrix/db\n"
      "  context: {user: ombrix, cluster: db, namespace: team}\n"
      "clusters:\n"
      "- name: db\n"
      "  cluster: {server: 'https://db.c:443/db', insecure-skip-tls-verify: true, certificate-authority-data: "
      "LS0tQ0E=}\n"
      "apiVersion: v1\n");
  // `server` came first in the input but is expected last among the cluster's keys. The env value
  // was the string '1', so it has to stay quoted; plain, it would read as a number.
  EXPECT_EQ(k.Render(), testutil::kubeconfigFor_db("    certificate-authority-data: LS0tQ0E=\n"
                                                    "    insecure-skip-tls-verify: true\n"
                                                    "    server: https://db.c:443/db\n",
                                                    "    namespace: team\n", "",
                                                    "      env:\n"
                                                    "      - name: A\n"
                                                    "        value: \"1\"\n"
                                                    "      interactiveMode: IfAvailable\n"
                                                    "      provideClusterInfo: false\n"));
}

TEST(KubeConfigTest, CarriesKeysOutsideTheModelThrough) {
  const std::string text =
      "apiVersion: v1\n"
      "clusters:\n"
      "- cluster:\n"
      "    server: https://other:6443\n"
      "    certificate-authority: /home/u/.minikube/ca.crt\n"
      "    extensions:\n"
      "    - extension:\n"
      "        last-update: Mon, 01 Jan 2024 10:00:00 UTC\n"
      "        provider: minikube.sigs.k8s.io\n"
      "        version: v1.32.0\n"
      "      name: cluster_info\n"
      "  name: minikube\n"
      "contexts: []\n"
      "kind: Config\n"
      "preferences:\n"
      "  colors: true\n"
      "users:\n"
      "- name: minikube\n"
      "  user:\n"
      "    client-certificate: /home/u/.minikube/client.crt\n"
      "    client-key: /home/u/.minikube/client.key\n"
      "    auth-provider:\n"
      "      config:\n"
      "        expiry: \"2024-01-01T00:00:00Z\"\n"
      "        retries: 3\n"
      "        id: \"0042\"\n"
      "        empty: \"\"\n"
      "        flag: \"true\"\n"
      "        none: null\n"
      "      name: oidc\n"
      "extensions:\n"
      "- name: x\n"
      "  extension: {a: [1, \"2\", yes]}\n"
      "x-custom: !tagged value\n";
  // Untouched content reads back with the same meaning: compare trees.
  const std::string out = rewrite(text).out;
  // Each fragment includes its leading spaces and line end, so a lost indent or an added quote
  // fails the search. The last one shows a bracketed map unfolded into block style, with "2" still
  // quoted and `yes` still plain.
  for (const char* kept : {"    certificate-authority: /home/u/.minikube/ca.crt\n",
                           "        last-update: Mon, 01 Jan 2024 10:00:00 UTC\n",
                           "    client-certificate: /home/u/.minikube/client.crt\n",
                           "        expiry: \"2024-01-01T00:00:00Z\"\n", "        retries: 3\n",
                           "        id: \"0042\"\n", "        empty: \"\"\n", "        flag: \"true\"\n",
                           "        none: null\n", "  colors: true\n", "x-custom: !tagged value\n",
                           "extensions:\n- name: x\n  extension:\n    a:\n    - 1\n    - \"2\"\n    - yes\n"}) {
    EXPECT_NE(out.find(kept), std::string::npos) << kept << "\nin:\n" << out;
  }
  auto loaded = YAML::Load(out);
  // yaml-cpp reports the tag "!" for a quoted scalar, so this shows that 0042 is still a string
  // and not a number.
  EXPECT_EQ(loaded["users"][0]["user"]["auth-provider"]["config"]["id"].Tag(), "!");
  EXPECT_EQ(loaded["clusters"][0]["cluster"]["extensions"][0]["name"].as<std::string>(), "cluster_info");
}

TEST(KubeConfigTest, QuotesStringsThatWouldReadAsSomethingElse) {
  // Filled in through the fields, with no source text whose quoting could be kept: `Render` has to
  // decide from the values alone.
  KubeConfig k;
  NamedContext c;
  c.Name = "odd";
  c.Context.Cluster = "123";
  c.Context.Namespace = "yes";
  c.Context.User = "a: b # c";
  k.SetContext(c);
  NamedCluster cl;
  cl.Name = "multi\nline\t\"q\"";
  // A dash with no space after it doesn't start a list item. Only the value read back is checked,
  // so quoting it or not is both fine.
  cl.Cluster.Server = "-x";
  k.SetCluster(cl);
  const std::string out = k.Render();
  EXPECT_NE(out.find("    cluster: \"123\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    namespace: \"yes\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    user: \"a: b # c\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  name: \"multi\\nline\\t\\\"q\\\"\"\n"), std::string::npos) << out;
  KubeConfig back = mustParse(out);
  // ASSERT here, since the lines below index the list.
  ASSERT_EQ(back.Contexts.size(), 1u);
  EXPECT_EQ(back.Contexts[0].Context.Cluster, "123");
  EXPECT_EQ(back.Contexts[0].Context.Namespace, "yes");
  EXPECT_EQ(back.Contexts[0].Context.User, "a: b # c");
  EXPECT_EQ(back.Clusters[0].Name, "multi\nline\t\"q\"");
  EXPECT_EQ(back.Clusters[0].Cluster.Server, "-x");
}

// Text the user wrote plain that YAML reads back plain only outside brackets: a collection used
// as a key is written in brackets, where it is quoted.
TEST(KubeConfigTest, PlainTextWithAQuestionMarkReadsBackInsideBrackets) {
  const std::string text = "x-top:\n  ? - ?d:(t\n    - ?e: f?\n    - -x?y\n  : ?g\n";
  auto [out, back] = rewrite(text);
  // The key itself is a list of three items, the second of them a map, so it is reached through
  // the iterator and not by name.
  auto key = back.Extra["x-top"].begin()->first;
  ASSERT_TRUE(key.IsSequence()) << out;
  EXPECT_EQ(key[0].as<std::string>(), "?d:(t");
  EXPECT_EQ(key[1]["?e"].as<std::string>(), "f?");
  EXPECT_EQ(key[2].as<std::string>(), "-x?y");
  EXPECT_EQ(back.Extra["x-top"].begin()->second.as<std::string>(), "?g");
}

// A tag keeps its short form only where its whole name reads back after "!" or "!!".
TEST(KubeConfigTest, TagsReadBackAfterARewrite) {
  const std::string text = "x-tags:\n  local: !tagged v\n  core: !!str 1\n  comma: !<!a,b> v\n"
                           "  core-comma: !<tag:yaml.org,2002:a,b> v\n  empty-core: !<tag:yaml.org,2002:> v\n"
                           "  other: !<tag:example.com,2000:x> v\n";
  auto [out, back] = rewrite(text);
  // `Tag()` gives the full name, with `!!` expanded to `tag:yaml.org,2002:`. Reading it back shows
  // that the tag survived, whichever form it was written in.
  const YAML::Node& tags = back.Extra["x-tags"];
  EXPECT_EQ(tags["local"].Tag(), "!tagged");
  EXPECT_EQ(tags["core"].Tag(), "tag:yaml.org,2002:str");
  EXPECT_EQ(tags["comma"].Tag(), "!a,b");
  EXPECT_EQ(tags["core-comma"].Tag(), "tag:yaml.org,2002:a,b");
  EXPECT_EQ(tags["empty-core"].Tag(), "tag:yaml.org,2002:");
  EXPECT_EQ(tags["other"].Tag(), "tag:example.com,2000:x");
  EXPECT_NE(out.find("  local: !tagged v\n"), std::string::npos) << out;
  // The source has a plain 1; the rewrite keeps the short tag and quotes the text.
  EXPECT_NE(out.find("  core: !!str \"1\"\n"), std::string::npos) << out;
}

TEST(KubeConfigTest, LongKeysOfTheUsersFileReadBackAfterARewrite) {
  // YAML reads a key before its ":" only up to 1024 characters.
  const std::string longKey(1100, 'k'), quotedKey = std::string(1030, 'q') + "\x01";
  // The explicit `? ` form gets keys of 1100 and 1031 characters past the limit. The long key
  // appears both in block style and inside braces, and the other one ends in a control character
  // that needs an escape in double quotes.
  const std::string text = "x-top:\n  ? " + longKey + "\n  : [1, 2]\n  ? \"" + std::string(1030, 'q') +
                           "\\x01\"\n  : {? " + longKey + ": v}\n";
  auto [out, back] = rewrite(text);
  ASSERT_TRUE(back.Extra["x-top"].IsMap());
  EXPECT_EQ(back.Extra["x-top"][longKey].size(), 2u);
  EXPECT_EQ(back.Extra["x-top"][quotedKey][longKey].as<std::string>(), "v");
}

TEST(KubeConfigTest, LookupsAndEditsMatchExactNamesKeepingOrder) {
  // Holds "a" twice and an uppercase "B", to show which duplicate is picked and that case matters.
  KubeConfig k = mustParse(
      "clusters:\n- name: a\n  cluster: {server: s1}\n- name: B\n  cluster: {server: s2}\n"
      "- name: a\n  cluster: {server: s3}\n- name: c\n  cluster: {server: s4}\n");
  EXPECT_FALSE(k.GetCluster("b"));
  EXPECT_EQ(k.GetCluster("a")->Cluster.Server, "s1");

  NamedCluster replaced;
  replaced.Name = "a";
  replaced.Cluster.Server = "new";
  k.SetCluster(replaced);
  NamedCluster added;
  added.Name = "d";
  k.SetCluster(added);
  k.RemoveCluster("B");
  k.RemoveCluster("missing");
  std::vector<std::string> got;
  for (const auto& c : k.Clusters) got.push_back(c.Name + "=" + c.Cluster.Server);
  // From a=s1, B=s2, a=s3, c=s4: the first "a" is replaced where it stands and the second left
  // alone, "d" is appended with an empty server, "B" goes, and removing "missing" changes nothing.
  EXPECT_EQ(got, (std::vector<std::string>{"a=new", "a=s3", "c=s4", "d="}));

  NamedUser u;
  u.Name = "ombrix";
  k.SetUser(u);
  EXPECT_TRUE(k.GetUser("ombrix"));
  k.RemoveUser("ombrix");
  EXPECT_FALSE(k.GetUser("ombrix"));
  // No context named "x" exists here; the name is stored without a lookup.
  k.SetCurrentContext("x");
  EXPECT_EQ(k.CurrentContext, "x");
}

TEST(KubeConfigTest, RejectsDocumentsOfAnotherShape) {
  struct Case {
    // `error` is matched as a part of the message, so an entry may give just a fragment, as the
    // last one does. Lines count from 1 and list indexes from 0. In that last case an alias points
    // at the map that contains it, which would nest without end, so it must come back as an error.
    std::string text, error;
  } cases[] = {
      {"clusters: [\n", "Can't unmarshal the kubeconfig file: line 2, column 1: end of sequence flow not found"},
      {"- a\n- b\n", "Can't unmarshal the kubeconfig file: line 1: the document must be a mapping"},
      {"just text\n", "Can't unmarshal the kubeconfig file: line 1: the document must be a mapping"},
      {"clusters: 5\n", "Can't unmarshal the kubeconfig file: line 1: clusters must be a list"},
      {"clusters:\n- name: [a]\n", "Can't unmarshal the kubeconfig file: line 2: clusters[0].name must be a string"},
      {"clusters:\n- cluster: {insecure-skip-tls-verify: \"true\"}\n",
       "Can't unmarshal the kubeconfig file: line 2: clusters[0].cluster.insecure-skip-tls-verify must be a boolean"},
      {"users:\n- user: {exec: {args: {a: b}}}\n",
       "Can't unmarshal the kubeconfig file: line 2: users[0].user.exec.args must be a list"},
      {"preferences: [1]\n", "Can't unmarshal the kubeconfig file: line 1: preferences must be a mapping"},
      {"x: &a {b: *a}\n", "nested less deeply"},
  };
  for (const auto& c : cases) {
    auto k = parse(c.text);
    ASSERT_FALSE(k) << c.text;
    EXPECT_NE(k.error().text().find(c.error), std::string::npos) << c.text << " -> " << k.error().text();
    // Checked separately because the self-containing alias case lists no prefix of its own.
    EXPECT_TRUE(k.error().text().starts_with("Can't unmarshal the kubeconfig file: ")) << k.error().text();
  }
}

TEST(KubeConfigTest, ReportsReadFailures) {
  class Failing : public Reader {
   public:
    Result<std::string> ReadAll() override { return fail("read /x: input/output error"); }
  } failing;
  auto k = NewKubeConfigFromReader(failing);
  ASSERT_FALSE(k);
  // A failed read has its own prefix, distinct from that of a parse error, and the reader's reason
  // follows it unchanged.
  EXPECT_EQ(k.error().text(), "Error when reading kubeconfig reader: read /x: input/output error");
}

}  // namespace
}  // namespace ombrix::clientconfig::kubeconfig
