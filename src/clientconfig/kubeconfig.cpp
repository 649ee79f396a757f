/*
 * Reads a kubeconfig document into typed structs, edits its entries by name and writes it back as
 * block YAML. NewKubeConfigFromReader loads the text and hands the root node to decode, which goes
 * down through one decoder per struct; fields splits each mapping into known keys and an Extra
 * node. Render goes the other way, with MapBuilder merging known keys and Extra, so settings the
 * structs don't model survive a load and save. Shape problems travel as exceptions up to
 * NewKubeConfigFromReader, which turns them into a returned error.
 */
#include "clientconfig/kubeconfig.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <stdexcept>

#include "clientconfig/yaml_writer.h"

namespace ombrix::clientconfig::kubeconfig {
namespace {

// Deeper trees only come from recursive anchors or hostile input.
constexpr int kMaxDepth = 200;

// Thrown only inside this file and turned into the unmarshal error below.
struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void shapeError(const YAML::Node& node, const std::string& field, std::string_view want) {
  std::string where;
  if (node.Mark().line >= 0) where = "line " + std::to_string(node.Mark().line + 1) + ": ";
  throw ShapeError(where + field + " must be " + std::string(want));
}

// Recurses through keys as well as values, since YAML allows a mapping or list as a key. An alias
// that points back at its own parent would otherwise recurse until the stack runs out; here depth
// 200 is still accepted and 201 throws.
void checkDepth(const YAML::Node& node, const std::string& field, int depth = 0) {
  if (depth > kMaxDepth) shapeError(node, field, "nested less deeply (recursive alias?)");
  if (node.IsMap()) {
    for (const auto& kv : node) {
      checkDepth(kv.first, field, depth + 1);
      checkDepth(kv.second, field, depth + 1);
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node) checkDepth(item, field, depth + 1);
  }
}

// Takes the scalar's text whatever it looks like, so an unquoted 123 becomes "123" rather than an
// error. A key with no value is null and reads as an empty string.
std::string str(const YAML::Node& node, const std::string& field) {
  if (node.IsNull()) return "";
  if (!node.IsScalar()) shapeError(node, field, "a string");
  return node.Scalar();
}

std::optional<bool> optBool(const YAML::Node& node, const std::string& field) {
  if (node.IsNull()) return std::nullopt;
  // yaml-cpp gives a plain, unquoted scalar the tag "?", so true passes and a quoted "true" falls
  // through to the error. The accepted words are the YAML 1.1 booleans, compared with case, so
  // tRUE is refused as well.
  if (node.IsScalar() && node.Tag() == "?") {
    static constexpr std::array<std::string_view, 11> kTrue = {"y",  "Y",  "yes",  "Yes",  "YES", "on",
                                                              "On", "ON", "true", "True", "TRUE"};
    static constexpr std::array<std::string_view, 11> kFalse = {"n",   "N",   "no",    "No",    "NO",   "off",
                                                               "Off", "OFF", "false", "False", "FALSE"};
    const std::string& v = node.Scalar();
    if (std::find(kTrue.begin(), kTrue.end(), v) != kTrue.end()) return true;
    if (std::find(kFalse.begin(), kFalse.end(), v) != kFalse.end()) return false;
  }
  shapeError(node, field, "a boolean");
}

// Walks a mapping: keys the model knows go to `onKey`, the rest into `extra` as read.
void fields(const YAML::Node& map, const std::string& field, YAML::Node& extra,
            const std::function<bool(const std::string& key, const YAML::Node& value)>& onKey) {
  // A key written without a value, such as a bare `user:`, leaves the struct at its defaults
  // instead of failing.
  if (map.IsNull()) return;
  if (!map.IsMap()) shapeError(map, field, "a mapping");
  for (const auto& kv : map) {
    if (kv.first.IsScalar() && onKey(kv.first.Scalar(), kv.second)) continue;
    // Known values are checked by their own decoders, but an extra value is kept as a raw node, so
    // a self-referring alias has to be caught here, before rendering walks into it.
    checkDepth(kv.second, field);
    // force_insert appends the pair without looking for an equal key, so the pairs keep the order
    // and the repeats they had in the file.
    extra.force_insert(kv.first, kv.second);
  }
}

template <class T>
std::vector<T> list(const YAML::Node& node, const std::string& field,
                    const std::function<T(const YAML::Node&, const std::string&)>& item) {
  std::vector<T> out;
  if (node.IsNull()) return out;
  if (!node.IsSequence()) shapeError(node, field, "a list");
  size_t i = 0;
  for (const auto& element : node) {
    out.push_back(item(element, field + "[" + std::to_string(i) + "]"));
    ++i;
  }
  return out;
}

// The pattern the other struct decoders follow: the lambda stores a known key and returns true, or
// returns false so that fields puts the pair in Extra. A key added here also needs a line in
// encodeCluster, or Render drops it, since it no longer reaches Extra.
Cluster decodeCluster(const YAML::Node& node, const std::string& at) {
  Cluster c;
  fields(node, at, c.Extra, [&](const std::string& key, const YAML::Node& v) {
    if (key == "certificate-authority-data") c.CertificatAuthorityData = str(v, at + "." + key);
    else if (key == "insecure-skip-tls-verify") c.InsecureSkipTLSVerify = optBool(v, at + "." + key);
    else if (key == "server") c.Server = str(v, at + "." + key);
    else return false;
    return true;
  });
  return c;
}

NamedCluster decodeNamedCluster(const YAML::Node& node, const std::string& at) {
  NamedCluster c;
  fields(node, at, c.Extra, [&](const std::string& key, const YAML::Node& v) {
    if (key == "cluster") c.Cluster = decodeCluster(v, at + "." + key);
    else if (key == "name") c.Name = str(v, at + "." + key);
    else return false;
    return true;
  });
  return c;
}

Context decodeContext(const YAML::Node& node, const std::string& at) {
  Context c;
  fields(node, at, c.Extra, [&](const std::string& key, const YAML::Node& v) {
    if (key == "cluster") c.Cluster = str(v, at + "." + key);
    else if (key == "namespace") c.Namespace = str(v, at + "." + key);
    else if (key == "user") c.User = str(v, at + "." + key);
    else return false;
    return true;
  });
  return c;
}

NamedContext decodeNamedContext(const YAML::Node& node, const std::string& at) {
  NamedContext c;
  fields(node, at, c.Extra, [&](const std::string& key, const YAML::Node& v) {
    if (key == "context") c.Context = decodeContext(v, at + "." + key);
    else if (key == "name") c.Name = str(v, at + "." + key);
    else return false;
    return true;
  });
  return c;
}

Env decodeEnv(const YAML::Node& node, const std::string& at) {
  Env e;
  fields(node, at, e.Extra, [&](const std::string& key, const YAML::Node& v) {
    if (key == "name") e.Name = str(v, at + "." + key);
    else if (key == "value") e.Value = str(v, at + "." + key);
    else return false;
    return true;
  });
  return e;
}

Exec decodeExec(const YAML::Node& node, const std::string& at) {
  Exec e;
  fields(node, at, e.Extra, [&](const std::string& key, const YAML::Node& v) {
    std::string here = at + "." + key;
    if (key == "apiVersion") e.APIVersion = str(v, here);
    else if (key == "args") e.Args = list<std::string>(v, here, str);
    else if (key == "command") e.Command = str(v, here);
    else if (key == "env") e.Env = list<Env>(v, here, decodeEnv);
    else if (key == "interactiveMode") e.InteractiveMode = str(v, here);
    else if (key == "provideClusterInfo") e.ProvideClusterInfo = optBool(v, here);
    else return false;
    return true;
  });
  return e;
}

User decodeUser(const YAML::Node& node, const std::string& at) {
  User u;
  fields(node, at, u.Extra, [&](const std::string& key, const YAML::Node& v) {
    std::string here = at + "." + key;
    if (key == "client-certificate-data") u.ClientCertificateData = str(v, here);
    else if (key == "client-key-data") u.ClientKeyData = str(v, here);
    else if (key == "username") u.Username = str(v, here);
    else if (key == "password") u.Password = str(v, here);
    else if (key == "exec") u.Exec = v.IsNull() ? std::nullopt : std::optional<Exec>(decodeExec(v, here));
    else if (key == "token") u.Token = str(v, here);
    else return false;
    return true;
  });
  return u;
}

NamedUser decodeNamedUser(const YAML::Node& node, const std::string& at) {
  NamedUser u;
  fields(node, at, u.Extra, [&](const std::string& key, const YAML::Node& v) {
    if (key == "name") u.Name = str(v, at + "." + key);
    else if (key == "user") u.User = decodeUser(v, at + "." + key);
    else return false;
    return true;
  });
  return u;
}

KubeConfig decode(const YAML::Node& root) {
  KubeConfig k;
  fields(root, "the document", k.Extra, [&](const std::string& key, const YAML::Node& v) {
    if (key == "apiVersion") k.APIVersion = str(v, key);
    else if (key == "clusters") k.Clusters = list<NamedCluster>(v, key, decodeNamedCluster);
    else if (key == "contexts") k.Contexts = list<NamedContext>(v, key, decodeNamedContext);
    else if (key == "current-context") k.CurrentContext = str(v, key);
    else if (key == "kind") k.Kind = str(v, key);
    else if (key == "preferences") {
      // preferences has no struct of its own: the node is kept as read, so its shape and depth are
      // checked here rather than by fields.
      if (!v.IsNull() && !v.IsMap()) shapeError(v, key, "a mapping");
      checkDepth(v, key);
      k.Preferences = v;
    } else if (key == "users") k.Users = list<NamedUser>(v, key, decodeNamedUser);
    else return false;
    return true;
  });
  return k;
}

// Encoding: the model's keys in order, then the file's other keys as they were read.
class MapBuilder {
 public:
  // Entries are written in the order they are added, and done only merges without sorting, so
  // calls have to be made in the order the keys should appear.
  MapBuilder& add(const std::string& key, const YAML::Node& value) {
    entries_.emplace_back(key, value);
    return *this;
  }
  MapBuilder& str(const std::string& key, const std::string& value, bool omitEmpty = false) {
    if (!omitEmpty || !value.empty()) add(key, StringNode(value));
    return *this;
  }
  MapBuilder& optBool(const std::string& key, const std::optional<bool>& value) {
    if (value) add(key, PlainNode(*value ? "true" : "false"));
    return *this;
  }
  // The file's other keys join in where a sorted file has them, keeping their own order: a
  // file that Kubernetes tools wrote (keys sorted) comes back unchanged.
  YAML::Node done(const YAML::Node& extra) {
    // A merge of two sequences: before each extra key, the model entries that do not sort after it
    // are written. With server as the only entry and certificate-authority and tls-server-name as
    // extras, certificate-authority is less than server and goes first, then server is written
    // ahead of tls-server-name.
    YAML::Node out(YAML::NodeType::Map);
    size_t next = 0;
    if (extra.IsMap()) {
      for (const auto& kv : extra) {
        while (next < entries_.size() && !keyLess(kv.first, entries_[next].first)) {
          out.force_insert(YAML::Node(entries_[next].first), entries_[next].second);
          ++next;
        }
        out.force_insert(kv.first, kv.second);
      }
    }
    for (; next < entries_.size(); ++next) out.force_insert(YAML::Node(entries_[next].first), entries_[next].second);
    return out;
  }

 private:
  // Key order of the YAML library the Kubernetes tools use: letters after other characters.
  static bool keyLess(const YAML::Node& key, const std::string& modelKey) {
    if (!key.IsScalar()) return false;
    const std::string& a = key.Scalar();
    auto letter = [](unsigned char c) { return std::isalpha(c) || c >= 0x80; };
    for (size_t i = 0; i < a.size() && i < modelKey.size(); ++i) {
      unsigned char x = a[i], y = modelKey[i];
      if (x == y) continue;
      // When a letter meets another character, the other character sorts first whatever its code:
      // a_b comes before aBc, although "_" is 95 and "B" is 66.
      if (letter(x) != letter(y)) return letter(y);
      return x < y;
    }
    // One key is the start of the other: the shorter goes first, so certificate-authority comes
    // before certificate-authority-data. Equal keys give false, which puts the model's entry ahead
    // of the extra one.
    return a.size() < modelKey.size();
  }

  std::vector<std::pair<std::string, YAML::Node>> entries_;
};

template <class T>
YAML::Node seq(const std::vector<T>& items, const std::function<YAML::Node(const T&)>& encode) {
  YAML::Node out(YAML::NodeType::Sequence);
  for (const auto& item : items) out.push_back(encode(item));
  return out;
}

YAML::Node encodeEnv(const Env& e) { return MapBuilder().str("name", e.Name).str("value", e.Value).done(e.Extra); }

// args is written even when empty, as an empty list, while env, interactiveMode and
// provideClusterInfo are left out when unset.
YAML::Node encodeExec(const Exec& e) {
  MapBuilder b;
  b.str("apiVersion", e.APIVersion);
  b.add("args", seq<std::string>(e.Args, [](const std::string& s) { return StringNode(s); }));
  b.str("command", e.Command);
  if (!e.Env.empty()) b.add("env", seq<Env>(e.Env, encodeEnv));
  b.str("interactiveMode", e.InteractiveMode, true);
  b.optBool("provideClusterInfo", e.ProvideClusterInfo);
  return b.done(e.Extra);
}

YAML::Node encodeUser(const User& u) {
  MapBuilder b;
  b.str("client-certificate-data", u.ClientCertificateData, true);
  b.str("client-key-data", u.ClientKeyData, true);
  b.str("username", u.Username, true);
  b.str("password", u.Password, true);
  if (u.Exec) b.add("exec", encodeExec(*u.Exec));
  b.str("token", u.Token, true);
  return b.done(u.Extra);
}

YAML::Node encodeCluster(const Cluster& c) {
  return MapBuilder()
      .str("certificate-authority-data", c.CertificatAuthorityData, true)
      .optBool("insecure-skip-tls-verify", c.InsecureSkipTLSVerify)
      .str("server", c.Server)
      .done(c.Extra);
}

YAML::Node encodeContext(const Context& c) {
  return MapBuilder().str("cluster", c.Cluster).str("namespace", c.Namespace, true).str("user", c.User).done(c.Extra);
}

// The match is exact and case-sensitive, and the first of several equal names wins, so set, get
// and remove all act on the same entry.
template <class List, class Item>
auto findByName(List& list, std::string_view name) {
  return std::find_if(list.begin(), list.end(), [&](const Item& e) { return e.Name == name; });
}

// Replaces in place so the entry keeps its position in the file. The whole item is swapped, Extra
// included: unmodelled keys of the old entry stay only if the caller carried them over into the
// new one.
template <class Item>
void setByName(std::vector<Item>& list, const Item& item) {
  auto it = findByName<std::vector<Item>, Item>(list, item.Name);
  if (it != list.end()) *it = item;
  else list.push_back(item);
}

template <class Item>
void removeByName(std::vector<Item>& list, std::string_view name) {
  auto it = findByName<std::vector<Item>, Item>(list, name);
  if (it != list.end()) list.erase(it);
}

template <class Item>
std::optional<Item> getByName(const std::vector<Item>& list, std::string_view name) {
  auto it = findByName<const std::vector<Item>, Item>(list, name);
  if (it == list.end()) return std::nullopt;
  // The caller gets a copy, so a changed field reaches the document only through the matching Set
  // call. Extra is the exception: copies of a YAML::Node share one underlying node, and editing it
  // in place changes the document too.
  return *it;
}

}  // namespace

std::optional<NamedCluster> KubeConfig::GetCluster(std::string_view name) const { return getByName(Clusters, name); }
std::optional<NamedContext> KubeConfig::GetContext(std::string_view name) const { return getByName(Contexts, name); }
std::optional<NamedUser> KubeConfig::GetUser(std::string_view name) const { return getByName(Users, name); }

void KubeConfig::SetCluster(const NamedCluster& cluster) { setByName(Clusters, cluster); }
void KubeConfig::SetContext(const NamedContext& context) { setByName(Contexts, context); }
void KubeConfig::SetUser(const NamedUser& user) { setByName(Users, user); }
void KubeConfig::SetCurrentContext(std::string_view name) { CurrentContext = std::string(name); }

void KubeConfig::RemoveCluster(std::string_view name) { removeByName(Clusters, name); }
void KubeConfig::RemoveContext(std::string_view name) { removeByName(Contexts, name); }
void KubeConfig::RemoveUser(std::string_view name) { removeByName(Users, name); }

std::string KubeConfig::Render() const {
  MapBuilder b;
  b.str("apiVersion", APIVersion);
  b.add("clusters", seq<NamedCluster>(Clusters, [](const NamedCluster& c) {
          return MapBuilder().add("cluster", encodeCluster(c.Cluster)).str("name", c.Name).done(c.Extra);
        }));
  b.add("contexts", seq<NamedContext>(Contexts, [](const NamedContext& c) {
          return MapBuilder().add("context", encodeContext(c.Context)).str("name", c.Name).done(c.Extra);
        }));
  b.str("current-context", CurrentContext, true);
  b.str("kind", Kind);
  // The key is written in either case: preferences that were missing or null come out as an empty
  // mapping.
  b.add("preferences", Preferences.IsMap() ? Preferences : YAML::Node(YAML::NodeType::Map));
  b.add("users", seq<NamedUser>(Users, [](const NamedUser& u) {
          return MapBuilder().str("name", u.Name).add("user", encodeUser(u.User)).done(u.Extra);
        }));
  return WriteBlockYaml(b.done(Extra));
}

Status KubeConfig::Save(ConfigFile& file) const { return file.Replace(Render()); }

Result<KubeConfig> NewKubeConfigFromReader(Reader& source) {
  auto text = source.ReadAll();
  if (!text) return fail(kReadError + text.error().text());
  try {
    // Empty text loads as a null node, which fields accepts, so a blank file yields a KubeConfig
    // with its default values.
    return decode(YAML::Load(*text));
  } catch (const YAML::Exception& e) {
    std::string where;
    if (!e.mark.is_null())
      where = "line " + std::to_string(e.mark.line + 1) + ", column " + std::to_string(e.mark.column + 1) + ": ";
    return fail(kUnmarshalError + where + e.msg);
  } catch (const ShapeError& e) {
    return fail(kUnmarshalError + std::string(e.what()));
  }
}

}  // namespace ombrix::clientconfig::kubeconfig
