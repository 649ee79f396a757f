/*
 * Runs check, configure and unconfigure on real files in a temporary home and compares the text,
 * the file modes, the parsed entries and the error messages. Two fixed texts serve as references:
 * a file with our entries alone, and another tool's file whose entries have to survive. Two tests
 * let the kubectl binary read or rewrite the same file, which ties the layout to kubectl's own;
 * they are skipped where it isn't installed. Several tests read the file back through the model,
 * so they also rely on the parser and on Render.
 */
#include "clientconfig/kubernetes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clientconfig/kubeconfig.h"
#include "clientconfig/kubeconfig_text.h"
#include "core/process.h"
#include "temp_home.h"

namespace ombrix::clientconfig::kubernetes {
namespace {

using ombrix::testing::readFile;

// The whole file expected after configuring db into a missing file. The empty second argument is
// the context without a namespace; the third adds the args after auth and credentials, the last
// the rest of the exec section.
const std::string kOursFor_db = testutil::kubeconfigFor_db("    server: https://db.conn.example:8443/db\n", "",
                                                           "      - -o\n"
                                                           "      - kubernetes\n",
                                                           "      interactiveMode: IfAvailable\n");

// A user's file with entries of other tools around ours.
const std::string kForeign =
    "apiVersion: v1\n"
    "clusters:\n"
    "- cluster:\n"
    "    certificate-authority: /home/u/.minikube/ca.crt\n"
    "    server: https://192.168.49.2:8443\n"
    "  name: minikube\n"
    "contexts:\n"
    "- context:\n"
    "    cluster: minikube\n"
    "    namespace: default\n"
    "    user: minikube\n"
    "  name: minikube\n"
    "current-context: minikube\n"
    "kind: Config\n"
    "preferences: {}\n"
    "users:\n"
    "- name: minikube\n"
    "  user:\n"
    "    client-certificate: /home/u/.minikube/profiles/minikube/client.crt\n"
    "    client-key: /home/u/.minikube/profiles/minikube/client.key\n";

// The mask drops the file type bits, so the result compares directly with values such as 0600.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Truncates an existing file in place, so its mode is kept. The temporary stream closes at the end
// of the statement, which hands the data to the file before the function returns.
void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

kubeconfig::KubeConfig load(const std::string& path) {
  kubeconfig::StringReader r(readFile(path));
  auto k = kubeconfig::NewKubeConfigFromReader(r);
  EXPECT_TRUE(k) << k.error().text();
  return k ? *k : kubeconfig::KubeConfig{};
}

// Flattens the three lists in file order, with the kind before each name, so one comparison checks
// which entries exist and where they stand.
std::vector<std::string> names(const kubeconfig::KubeConfig& k) {
  std::vector<std::string> out;
  for (const auto& c : k.Clusters) out.push_back("cluster:" + c.Name);
  for (const auto& c : k.Contexts) out.push_back("context:" + c.Name);
  for (const auto& u : k.Users) out.push_back("user:" + u.Name);
  return out;
}

// gtest builds a new fixture object for each test, so each gets its own TempHome. path() points
// into a .kube folder that the test, writeFile or the code under test has to create.
class KubernetesTest : public ::testing::Test {
 protected:
  std::string path() const { return home_.home() + "/.kube/config"; }
  ombrix::testing::TempHome home_;
};

TEST_F(KubernetesTest, ClusterHostJoinsNameHostAndPort) {
  EXPECT_EQ(ClusterHost("db", "conn.example", 8443), "db.conn.example:8443");
  // An IPv6 host ends up in one pair of brackets, whether or not it comes with them; otherwise its
  // colons would run into the port.
  EXPECT_EQ(ClusterHost("db", "::1", 443), "db.[::1]:443");
  EXPECT_EQ(ClusterHost("db", "[::1]", 443), "db.[::1]:443");
}

// Names and hosts from the control plane form the server URL that kubectl sends its token to.
TEST_F(KubernetesTest, NamesAndHostsThatWouldLeaveTheConnectorAreRefused) {
  // In the first six rows the host does begin with the name and a dot, so the refusal has to come
  // from the name check, which runs first. In the last five the name is a good label and the host
  // fails: a character that isn't allowed, the wrong prefix, or no port.
  struct Case {
    std::string host, name, error;
  } cases[] = {
      {"a@attacker.example:443/x.conn.example:8443", "a@attacker.example:443/x", "invalid Kubernetes resource name"},
      {"a/b.conn.example:8443", "a/b", "invalid Kubernetes resource name"},
      {"a.b.conn.example:8443", "a.b", "invalid Kubernetes resource name"},
      {"a?b.conn.example:8443", "a?b", "invalid Kubernetes resource name"},
      {"-a.conn.example:8443", "-a", "invalid Kubernetes resource name"},
      {".conn.example:8443", "", "invalid Kubernetes resource name"},
      {"db.conn@attacker.example:8443", "db", "its host is not the Connector's"},
      {"db.attacker.example/x:8443", "db", "its host is not the Connector's"},
      {"db.attacker.example#:8443", "db", "its host is not the Connector's"},
      {"other.conn.example:8443", "db", "its host is not the Connector's"},
      {"db.conn.example", "db", "its host is not the Connector's"},
  };
  for (auto& c : cases) {
    auto s = ConfigureResource(path(), c.host, c.name);
    ASSERT_FALSE(s) << c.name << " at " << c.host;
    EXPECT_NE(s.error().text().find(c.error), std::string::npos) << s.error().text();
    // The arguments are checked before the file is opened with O_CREAT, so a refused call must not
    // leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(path())) << c.name;
  }
  EXPECT_EQ(std::string(ConfigureResource(path(), "a@x.conn.example:1", "a@x").error().text()),
            "invalid Kubernetes resource name \"a@x\": only letters, digits and '-' can form a host name label");
  for (auto [host, name] : {std::pair{"Pg-1.conn.example:8443", "Pg-1"}, {"db.[::1]:443", "db"}, {"db.10.0.0.7:6443", "db"}})
    EXPECT_TRUE(ConfigureResource(path(), host, name)) << name;
}

TEST_F(KubernetesTest, ConfiguresIntoAMissingFile) {
  // The folder exists and the file doesn't, so the 0600 below is the mode given at creation.
  std::filesystem::create_directories(home_.home() + "/.kube");
  ASSERT_TRUE(ConfigureResource(path(), "db.conn.example:8443", "db"));
  EXPECT_EQ(readFile(path()), kOursFor_db);
  EXPECT_EQ(modeOf(path()), 0600u);
  auto check = CheckConfigured(path(), "db.conn.example:8443", "db");
  EXPECT_TRUE(check.Configured);
  EXPECT_TRUE(check.IsCurrentContext);
}

TEST_F(KubernetesTest, CreatesMissingFoldersWithMode0755) {
  // Under this mask a plain mkdir with 0755 would give 0700, so the modes below show that the
  // folder mode is set in full.
  mode_t old = ::umask(077);
  std::string deep = home_.home() + "/a/b/config";
  // The result is held until the old mask is back: the mask belongs to the whole process, and a
  // failing ASSERT would leave the test before restoring it.
  auto s = ConfigureResource(deep, "db.h:1", "db");
  ::umask(old);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(modeOf(home_.home() + "/a"), 0755u);
  EXPECT_EQ(modeOf(home_.home() + "/a/b"), 0755u);
  EXPECT_EQ(modeOf(deep), 0600u);
}

TEST_F(KubernetesTest, KubectlReadsTheWrittenFile) {
  auto kubectl = process::which("kubectl");
  if (!kubectl) GTEST_SKIP() << "kubectl is not installed";
  writeFile(path(), kForeign);
  ASSERT_TRUE(ConfigureResource(path(), "db.conn.example:8443", "db"));
  ASSERT_TRUE(ConfigureResource(path(), "web.conn.example:8443", "web"));

  process::Options opts;
  opts.env = home_.env();
  opts.captureStderr = true;
  auto view = process::run({*kubectl, "config", "view", "--kubeconfig", path(), "-o", "json"}, opts);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->exitCode, 0) << view->err;
  auto j = nlohmann::json::parse(view->out);
  EXPECT_EQ(j["current-context"], "ombrix/web");
  // kubectl lists entries by name.
  auto byName = [&](const char* list, const std::string& name) {
    for (const auto& e : j[list])
      if (e["name"] == name) return e;
    ADD_FAILURE() << list << " has no " << name;
    return nlohmann::json();
  };
  EXPECT_EQ(j["clusters"].size(), 3u);
  EXPECT_EQ(byName("clusters", "minikube")["cluster"]["certificate-authority"], "/home/u/.minikube/ca.crt");
  EXPECT_EQ(byName("clusters", "db")["cluster"]["server"], "https://db.conn.example:8443/db");
  EXPECT_EQ(byName("clusters", "web")["cluster"]["server"], "https://web.conn.example:8443/web");
  EXPECT_EQ(j["users"].size(), 2u);
  EXPECT_EQ(byName("users", "minikube")["user"]["client-key"], "/home/u/.minikube/profiles/minikube/client.key");
  const auto exec = byName("users", "ombrix")["user"]["exec"];
  EXPECT_EQ(exec["apiVersion"], "client.authentication.k8s.io/v1");
  EXPECT_EQ(exec["command"], "ombrix");
  EXPECT_EQ(exec["args"], nlohmann::json({"auth", "credentials", "-o", "kubernetes"}));
  EXPECT_EQ(exec["interactiveMode"], "IfAvailable");
  EXPECT_EQ(byName("contexts", "ombrix/db")["context"], nlohmann::json({{"cluster", "db"}, {"user", "ombrix"}}));

  auto current = process::run({*kubectl, "config", "current-context", "--kubeconfig", path()}, opts);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->out, "ombrix/web\n");

  // The host isn't used for removal, so an empty one will do. With minikube and ombrix/db left,
  // ours is preferred and its name comes back without the prefix.
  auto newContext = UnconfigureResource(path(), "", "web");
  ASSERT_TRUE(newContext);
  EXPECT_EQ(*newContext, "db");
  current = process::run({*kubectl, "config", "current-context", "--kubeconfig", path()}, opts);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->out, "ombrix/db\n");
}

TEST_F(KubernetesTest, AFileWrittenByKubectlComesBackByteForByte) {
  auto kubectl = process::which("kubectl");
  if (!kubectl) GTEST_SKIP() << "kubectl is not installed";
  process::Options opts;
  opts.env = home_.env();
  opts.captureStderr = true;
  // These edits give the file what is easy to lose or restyle: keys the model has no field for,
  // such as tls-server-name, an exec user with an API version other than ours, and the token 123
  // and namespace 007, which stay strings just while quoted.
  const std::vector<std::vector<std::string>> edits = {
      {"set-cluster", "mk", "--server=https://1.2.3.4:8443", "--certificate-authority=/x/ca.crt"},
      {"set-cluster", "other", "--server=https://o", "--insecure-skip-tls-verify=true", "--tls-server-name=foo"},
      {"set-credentials", "mk", "--client-certificate=/x/c.crt", "--client-key=/x/c.key"},
      {"set-credentials", "ex", "--exec-command=aws", "--exec-arg=eks", "--exec-arg=get-token",
       "--exec-api-version=client.authentication.k8s.io/v1beta1", "--exec-env=AWS_PROFILE=p",
       "--exec-interactive-mode=Never"},
      {"set-credentials", "tk", "--token=123"},
      {"set-context", "mk", "--cluster=mk", "--user=mk", "--namespace=007"},
      {"use-context", "mk"},
      {"set", "preferences.colors", "true"},
  };
  for (const auto& edit : edits) {
    std::vector<std::string> argv = {*kubectl, "--kubeconfig", path(), "config"};
    argv.insert(argv.end(), edit.begin(), edit.end());
    auto r = process::run(argv, opts);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->exitCode, 0) << r->err;
  }
  const std::string original = readFile(path());
  ASSERT_NE(original.find("certificate-authority: /x/ca.crt"), std::string::npos) << original;

  ASSERT_TRUE(ConfigureResource(path(), "db.h:1", "db"));
  auto newContext = UnconfigureResource(path(), "db.h:1", "db");
  ASSERT_TRUE(newContext);
  // No ombrix/ context is left, so the choice falls on the first remaining one, mk, which was also
  // current before; without that the bytes couldn't match.
  EXPECT_EQ(*newContext, "mk");
  EXPECT_EQ(readFile(path()), original);

  // And ours is laid out the way kubectl lays out its own.
  ASSERT_TRUE(ConfigureResource(path(), "db.conn.example:8443", "db"));
  // Changing one preference makes kubectl write the whole file again in its own layout, our
  // entries included.
  auto r = process::run({*kubectl, "--kubeconfig", path(), "config", "set", "preferences.colors", "false"}, opts);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->exitCode, 0) << r->err;
  std::string rewritten = readFile(path());
  // kubectl spells out the exec fields we leave empty; everything else must be identical.
  for (std::string spelled : {"      env: null\n", "      provideClusterInfo: false\n"}) {
    // The search starts at our command, so that the exec section of another user, such as ex,
    // isn't edited instead.
    auto at = rewritten.find(spelled, rewritten.find("command: ombrix"));
    ASSERT_NE(at, std::string::npos) << rewritten;
    rewritten.erase(at, spelled.size());
  }
  // Configuring again builds the user entry anew, without the two lines just erased, so the file
  // must equal the edited text.
  ASSERT_TRUE(ConfigureResource(path(), "db.conn.example:8443", "db"));
  EXPECT_EQ(readFile(path()), rewritten);
}

TEST_F(KubernetesTest, ReconfiguringKeepsOneEntryEachInPlaceAndTheNamespace) {
  writeFile(path(), kForeign);
  ASSERT_TRUE(ConfigureResource(path(), "db.h:1", "db"));
  // The user adds entries after ours and a namespace to our context.
  auto k = load(path());
  kubeconfig::NamedCluster later;
  later.Name = "later";
  later.Cluster.Server = "https://later";
  k.SetCluster(later);
  kubeconfig::NamedContext ctx = *k.GetContext("ombrix/db");
  ctx.Context.Namespace = "team-a";
  k.SetContext(ctx);
  kubeconfig::NamedUser laterUser;
  laterUser.Name = "later";
  k.SetUser(laterUser);
  std::filesystem::remove(path());
  writeFile(path(), k.Render());

  // The port goes from 1 to 2, so the server changes while our cluster and user stay where they
  // are, between minikube and later, instead of moving to the end.
  ASSERT_TRUE(ConfigureResource(path(), "db.h:2", "db"));
  auto after = load(path());
  EXPECT_EQ(names(after), (std::vector<std::string>{"cluster:minikube", "cluster:db", "cluster:later",
                                                    "context:minikube", "context:ombrix/db", "user:minikube",
                                                    "user:ombrix", "user:later"}));
  EXPECT_EQ(after.GetContext("ombrix/db")->Context.Namespace, "team-a");
  EXPECT_EQ(after.GetCluster("db")->Cluster.Server, "https://db.h:2/db");
  EXPECT_EQ(after.GetCluster("minikube")->Cluster.Extra["certificate-authority"].as<std::string>(),
            "/home/u/.minikube/ca.crt");
}

TEST_F(KubernetesTest, ReplacesAForeignClusterOfTheSameNameAndTheUser) {
  // The old cluster and user carry fields we don't set. They belong to another server and another
  // way to log in, so none may survive beside ours.
  writeFile(path(),
            "clusters:\n- name: db\n  cluster:\n    server: https://old\n    certificate-authority-data: QUJD\n"
            "    insecure-skip-tls-verify: true\n    proxy-url: http://proxy\n"
            "users:\n- name: ombrix\n  user:\n    token: abc\n");
  ASSERT_TRUE(ConfigureResource(path(), "db.h:1", "db"));
  auto k = load(path());
  ASSERT_EQ(k.Clusters.size(), 1u);
  EXPECT_EQ(k.Clusters[0].Cluster.Server, "https://db.h:1/db");
  EXPECT_EQ(k.Clusters[0].Cluster.CertificatAuthorityData, "");
  EXPECT_FALSE(k.Clusters[0].Cluster.InsecureSkipTLSVerify);
  EXPECT_FALSE(k.Clusters[0].Cluster.Extra.IsDefined() && k.Clusters[0].Cluster.Extra.size() > 0);
  ASSERT_EQ(k.Users.size(), 1u);
  EXPECT_EQ(k.Users[0].User.Token, "");
  ASSERT_TRUE(k.Users[0].User.Exec);
}

TEST_F(KubernetesTest, UnconfigurePicksTheNextCurrentContext) {
  // userLeft tells whether the shared user must remain, which depends on another context still
  // using it. In the first row minikube, ombrix/a and ombrix/b remain, and the first of ours, a,
  // is chosen although minikube stands before it. When the removed context wasn't current, the
  // returned name is empty and the current context doesn't move.
  struct Case {
    std::string name;
    std::vector<std::string> configure;  // in order; the last one is current
    std::string foreignCurrent;          // made current afterwards when set
    std::string remove;
    std::string returned;
    std::string current;
    bool userLeft;
  } cases[] = {
      {"another resource becomes current", {"a", "b", "c"}, "", "c", "a", "ombrix/a", true},
      {"only foreign contexts remain", {"a"}, "", "a", "minikube", "minikube", false},
      {"not current", {"a", "b"}, "minikube", "b", "", "minikube", true},
      {"current stays when another is removed", {"a", "b"}, "", "a", "", "ombrix/b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    writeFile(path(), kForeign);
    for (const auto& n : c.configure) ASSERT_TRUE(ConfigureResource(path(), n + ".h:1", n));
    if (!c.foreignCurrent.empty()) {
      auto k = load(path());
      k.SetCurrentContext(c.foreignCurrent);
      writeFile(path(), k.Render());
    }
    auto got = UnconfigureResource(path(), "ignored", c.remove);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.returned);
    auto k = load(path());
    EXPECT_EQ(k.CurrentContext, c.current);
    EXPECT_FALSE(k.GetCluster(c.remove));
    EXPECT_FALSE(k.GetContext("ombrix/" + c.remove));
    EXPECT_EQ(k.GetUser("ombrix").has_value(), c.userLeft);
    EXPECT_TRUE(k.GetUser("minikube"));
  }
}

TEST_F(KubernetesTest, UnconfiguringTheLastContextOmitsTheCurrentContext) {
  ASSERT_TRUE(ConfigureResource(path(), "db.h:1", "db"));
  auto got = UnconfigureResource(path(), "db.h:1", "db");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");
  // The same text as for an empty source: the shared user goes with its last context, and the
  // current-context key is left out.
  EXPECT_EQ(readFile(path()),
            "apiVersion: v1\nclusters: []\ncontexts: []\nkind: Config\npreferences: {}\nusers: []\n");
}

TEST_F(KubernetesTest, CheckConfiguredReportsEveryMismatchAsNotConfigured) {
  writeFile(path(), kForeign);
  ASSERT_TRUE(ConfigureResource(path(), "db.h:1", "db"));
  ASSERT_TRUE(ConfigureResource(path(), "web.h:1", "web"));
  // db is configured but not current, since web came last. minikube exists in the file, yet its
  // context lacks our prefix, so it isn't taken for ours.
  struct Case {
    std::string host, name;
    bool configured, current;
  } cases[] = {
      {"web.h:1", "web", true, true},
      {"db.h:1", "db", true, false},
      {"db.h:2", "db", false, false},  // the Connector moved
      {"x.h:1", "x", false, false},
      {"minikube", "minikube", false, false},
  };
  for (const auto& c : cases) {
    auto r = CheckConfigured(path(), c.host, c.name);
    EXPECT_EQ(r.Configured, c.configured) << c.name << " " << c.host;
    EXPECT_EQ(r.IsCurrentContext, c.current) << c.name << " " << c.host;
  }

  // The shared user without its exec section, a missing file, a broken one, a folder.
  auto k = load(path());
  auto u = *k.GetUser("ombrix");
  // Cluster, context and URL still match, so the missing exec section alone has to turn the
  // answer.
  u.User.Exec.reset();
  k.SetUser(u);
  writeFile(path(), k.Render());
  EXPECT_FALSE(CheckConfigured(path(), "web.h:1", "web").Configured);
  EXPECT_FALSE(CheckConfigured(home_.home() + "/missing", "web.h:1", "web").Configured);
  writeFile(path(), "clusters: [\n");
  EXPECT_FALSE(CheckConfigured(path(), "web.h:1", "web").Configured);
  // A folder opens read-only without an error and fails when read; that too counts as not
  // configured.
  EXPECT_FALSE(CheckConfigured(home_.home(), "web.h:1", "web").Configured);
}

TEST_F(KubernetesTest, BadFilesAreLeftExactlyAsTheyWere) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"clusters: [\n\tbad", "Can't unmarshal the kubeconfig file: "},
      {"clusters: {a: 1}\n", "Can't unmarshal the kubeconfig file: line 1: clusters must be a list"},
      {"<html>not yaml: at all: </html>", "Can't unmarshal the kubeconfig file: "},
  };
  for (const auto& c : cases) {
    writeFile(path(), c.text);
    ::chmod(path().c_str(), 0640);
    // Both calls parse before they save, so a parse error must leave text and mode alone. The 0640
    // differs from the 0600 of new files, which would expose a recreated one.
    auto configured = ConfigureResource(path(), "db.h:1", "db");
    ASSERT_FALSE(configured) << c.text;
    EXPECT_TRUE(configured.error().text().starts_with(c.error)) << configured.error().text();
    auto unconfigured = UnconfigureResource(path(), "db.h:1", "db");
    ASSERT_FALSE(unconfigured) << c.text;
    EXPECT_TRUE(unconfigured.error().text().starts_with(c.error)) << unconfigured.error().text();
    EXPECT_EQ(readFile(path()), c.text);
    EXPECT_EQ(modeOf(path()), 0640u);
  }
}

TEST_F(KubernetesTest, SaveKeepsTheFilesMode) {
  writeFile(path(), kForeign);
  ::chmod(path().c_str(), 0640);
  ASSERT_TRUE(ConfigureResource(path(), "db.h:1", "db"));
  EXPECT_EQ(modeOf(path()), 0640u);
  ASSERT_TRUE(UnconfigureResource(path(), "db.h:1", "db"));
  EXPECT_EQ(modeOf(path()), 0640u);
  // kForeign is already in the layout Render writes, so adding our entries and taking them out
  // again gives the same bytes.
  EXPECT_EQ(readFile(path()), kForeign);
}

TEST_F(KubernetesTest, FileSystemFailuresCarryTheirTexts) {
  // A plain file in the place of a folder makes creating sub fail. The system's reason after the
  // last colon is left unchecked.
  writeFile(home_.home() + "/plain", "x");
  auto s = ConfigureResource(home_.home() + "/plain/sub/config", "db.h:1", "db");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("Can't create configuration directory: mkdir " + home_.home() +
                                           "/plain/sub: "))
      << s.error().text();

  std::filesystem::create_directories(home_.home() + "/dir");
  // A folder can't be opened for writing, so this fails on open; the read-only open further down
  // succeeds and fails on read.
  s = ConfigureResource(home_.home() + "/dir", "db.h:1", "db");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Can't open configuration file: open " + home_.home() + "/dir: is a directory");

  // This path passes the open error on without the prefix that ConfigureResource's errors carry,
  // and without O_CREAT no file appears.
  auto u = UnconfigureResource(home_.home() + "/none", "h:1", "db");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().text(), "open " + home_.home() + "/none: no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(home_.home() + "/none"));

  auto dir = kubeconfig::ConfigFile::Open(home_.home() + "/dir", O_RDONLY);
  ASSERT_TRUE(dir);
  auto k = kubeconfig::NewKubeConfigFromReader(*dir);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().text(), "Error when reading kubeconfig reader: read " + home_.home() + "/dir: is a directory");
}

}  // namespace
}  // namespace ombrix::clientconfig::kubernetes
