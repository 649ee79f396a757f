/*
 * Builds a State from YAML and looks up users and resources in it. loadStateFile reads the file
 * and passes its text and directory to parseState, which loads the YAML tree and hands it to parse
 * together with a Reader. The Reader holds the current time and the base directory, and its
 * methods turn single YAML nodes into checked values. A problem at any depth is thrown and becomes
 * an error value in parseState, so a caller gets a whole State or a message, not a half-filled
 * State. Users are read before the sections and checks that look them up.
 */
#include "devplane/state.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

#include "policies.pb.h"

namespace ombrix::devplane {

// Scans in order and returns null when no id matches. The pointer refers into the users vector, so
// it must not be kept across a change to that vector.
const User* State::findUser(std::string_view id) const {
  for (const auto& u : users)
    if (u.id == id) return &u;
  return nullptr;
}

const Resource* State::findResource(std::string_view name) const {
  for (const auto& r : resources)
    if (r.name == name) return &r;
  return nullptr;
}

namespace {

// Parse failures unwind to parseState, which turns them into an error value.
struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Bad("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Turns children of a YAML node into typed values. The where argument carries the path of the
// node, such as state.users[0], so that a message names the exact place in the document. Methods
// keep no state between calls.
class Reader {
 public:
  Reader(TimePoint now, std::string baseDir) : now_(now), baseDir_(std::move(baseDir)) {}

  // Every key of a mapping must be one we know: typos would otherwise go unnoticed.
  void keys(const YAML::Node& n, const std::string& where, std::initializer_list<const char*> allowed) const {
    // An absent node passes, but a key written without a value is a defined null node and fails
    // the mapping check below: a bare sign_in: is refused, while leaving it out is fine.
    if (!n) return;
    if (!n.IsMap()) throw Bad(where + ": expected a mapping");
    std::set<std::string> ok(allowed.begin(), allowed.end());
    for (const auto& kv : n) {
      auto k = kv.first.as<std::string>();
      if (!ok.count(k)) throw Bad(where + ": unknown key \"" + k + "\"");
    }
  }

  // Absent and null both give def, but an explicit empty string is a scalar and comes back empty.
  // Numbers are taken as their text too, so an unquoted account_id keeps its digits as written.
  std::string str(const YAML::Node& n, const char* key, const std::string& where, std::string def = {}) const {
    auto v = n[key];
    if (!v || v.IsNull()) return def;
    if (!v.IsScalar()) throw Bad(where + "." + key + ": expected text");
    return v.as<std::string>();
  }

  std::int64_t integer(const YAML::Node& n, const char* key, const std::string& where, std::int64_t def = 0) const {
    auto v = n[key];
    if (!v || v.IsNull()) return def;
    // yaml-cpp throws its own exception for text such as many or a fraction; it is replaced here
    // so that the message names the key.
    try {
      return v.as<std::int64_t>();
    } catch (const YAML::Exception&) {
      throw Bad(where + "." + key + ": expected a whole number");
    }
  }

  bool boolean(const YAML::Node& n, const char* key, const std::string& where, bool def = false) const {
    auto v = n[key];
    if (!v || v.IsNull()) return def;
    try {
      return v.as<bool>();
    } catch (const YAML::Exception&) {
      throw Bad(where + "." + key + ": expected true or false");
    }
  }

  std::chrono::seconds duration(const YAML::Node& n, const char* key, const std::string& where,
                                std::chrono::seconds def) const {
    auto v = n[key];
    if (!v || v.IsNull()) return def;
    auto d = parseDuration(v.as<std::string>());
    if (!d) throw Bad(where + "." + key + ": " + d.error().text());
    return *d;
  }

  // "expires_at" (RFC 3339) or "expires_in" (duration from now); neither: never.
  TimePoint expiry(const YAML::Node& n, const std::string& where) const {
    if (n["expires_at"] && n["expires_in"]) throw Bad(where + ": give expires_at or expires_in, not both");
    if (auto v = n["expires_at"]; v && !v.IsNull()) {
      auto t = parseRfc3339(v.as<std::string>());
      if (!t) throw Bad(where + ".expires_at: " + t.error().text());
      return *t;
    }
    // now_ is fixed for the whole parse, so relative times in one document share a starting point:
    // with now at 2025-06-01T12:00:00Z, 720h gives 2025-07-01T12:00:00Z.
    if (n["expires_in"]) return now_ + duration(n, "expires_in", where, {});
    return TimePoint::max();
  }

  TimePoint instant(const YAML::Node& n, const char* key, const std::string& where) const {
    auto v = n[key];
    if (!v || v.IsNull()) return now_;
    auto t = parseRfc3339(v.as<std::string>());
    if (!t) throw Bad(where + "." + key + ": " + t.error().text());
    return *t;
  }

  // Inline text under key, or the contents of the file under key + "_file".
  std::string textOrFile(const YAML::Node& n, const std::string& key, const std::string& where) const {
    auto inlineText = n[key];
    auto file = n[key + "_file"];
    if (inlineText && file) throw Bad(where + ": give " + key + " or " + key + "_file, not both");
    if (file) {
      auto path = file.as<std::string>();
      // With base directory conf, key.pem is read as conf/key.pem, while an absolute path is used
      // as it is. The file's contents are then taken whole, including a newline at the end.
      if (!path.empty() && path[0] != '/') path = baseDir_ + "/" + path;
      return readText(path);
    }
    return str(n, key.c_str(), where);
  }

  std::vector<std::string> strings(const YAML::Node& n, const char* key, const std::string& where) const {
    std::vector<std::string> out;
    auto v = n[key];
    if (!v || v.IsNull()) return out;
    if (!v.IsSequence()) throw Bad(where + "." + key + ": expected a list");
    for (const auto& item : v) out.push_back(item.as<std::string>());
    return out;
  }

  std::map<std::string, std::string> stringMap(const YAML::Node& n, const char* key, const std::string& where) const {
    std::map<std::string, std::string> out;
    auto v = n[key];
    if (!v || v.IsNull()) return out;
    if (!v.IsMap()) throw Bad(where + "." + key + ": expected a mapping");
    for (const auto& kv : v) out[kv.first.as<std::string>()] = kv.second.as<std::string>();
    return out;
  }

  // Each entry is tried as a full enum name, then with POLICY_TYPE_ put in front, and last as a
  // number: [BLOCK, 42] gives 2 and 42, while PERMIT fails all three and is refused. Order and
  // repetitions of the list are kept.
  std::vector<std::int32_t> policyTypes(const YAML::Node& n, const char* key, const std::string& where) const {
    std::vector<std::int32_t> out;
    auto v = n[key];
    if (!v || v.IsNull()) return out;
    if (!v.IsSequence()) throw Bad(where + "." + key + ": expected a list");
    for (const auto& item : v) {
      auto text = item.as<std::string>();
      desktop::api::v1::PolicyType t;
      if (desktop::api::v1::PolicyType_Parse(text, &t)) {
        out.push_back(t);
      } else if (desktop::api::v1::PolicyType_Parse("POLICY_TYPE_" + text, &t)) {
        out.push_back(t);
      } else {
        // A bare number stands for values outside the enumeration.
        try {
          out.push_back(item.as<std::int32_t>());
        } catch (const YAML::Exception&) {
          throw Bad(where + "." + key + ": unknown policy type \"" + text + "\"");
        }
      }
    }
    return out;
  }

  MfaStatus mfaStatus(const YAML::Node& n, const std::string& where) const {
    auto s = str(n, "status", where, "started");
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // 21 is the length of the prefix, so the two must change together. MFA_CHALLENGE_STATUS_FAILED
    // is lowered first and then becomes failed.
    if (s.starts_with("mfa_challenge_status_")) s = s.substr(21);
    if (s == "started") return MfaStatus::Started;
    if (s == "completed") return MfaStatus::Completed;
    if (s == "failed") return MfaStatus::Failed;
    if (s == "unspecified") return MfaStatus::Unspecified;
    throw Bad(where + ".status: unknown MFA challenge status \"" + s + "\"");
  }

  // Calls f for the items of a list in document order, passing each item's path, such as
  // state.resources[0]. An absent or null list means no calls; nested lists build longer paths by
  // passing that path back in as where.
  template <class F>
  void each(const YAML::Node& n, const char* key, const std::string& where, F f) const {
    auto v = n[key];
    if (!v || v.IsNull()) return;
    if (!v.IsSequence()) throw Bad(where + "." + key + ": expected a list");
    std::size_t i = 0;
    for (const auto& item : v) {
      f(item, where + "." + key + "[" + std::to_string(i) + "]");
      ++i;
    }
  }

 private:
  TimePoint now_;
  std::string baseDir_;
};

State parse(const YAML::Node& root, const Reader& r) {
  State st;
  // An empty document loads as a null node. Returning here leaves the defaults of State in place,
  // among them the policy default of 1.
  if (!root || root.IsNull()) return st;
  const std::string top = "state";
  r.keys(root, top,
         {"users", "sign_in", "resources", "s3_accesses", "server_tls_config", "connector_tls_ca_bundle",
          "connector_tls_ca_bundle_file", "sidecar_hostnames", "connector_hostnames", "feature_flags",
          "database_credentials", "ssh_key", "ssh_key_file", "device_trust_keys", "mfa_challenges", "policies"});

  r.each(root, "users", top, [&](const YAML::Node& n, const std::string& w) {
    r.keys(n, w, {"id", "org_id", "username", "email", "first_name", "last_name", "api_keys", "tokens"});
    User u{r.str(n, "id", w), r.str(n, "org_id", w), r.str(n, "username", w), r.str(n, "email", w),
           r.str(n, "first_name", w), r.str(n, "last_name", w)};
    if (u.id.empty()) throw Bad(w + ".id: required");
    // u joins st.users only at the end of this lambda, so the lookup sees earlier entries and not
    // the user itself.
    if (st.findUser(u.id)) throw Bad(w + ".id: duplicate user \"" + u.id + "\"");
    for (auto& key : r.strings(n, "api_keys", w)) st.apiKeys.push_back({key, u.id});
    r.each(n, "tokens", w, [&](const YAML::Node& t, const std::string& tw) {
      r.keys(t, tw, {"token", "expires_at", "expires_in"});
      Token tok{r.str(t, "token", tw), u.id, r.expiry(t, tw)};
      if (tok.token.empty()) throw Bad(tw + ".token: required");
      st.tokens.push_back(tok);
    });
    // Moved last, because u.id is still needed for the keys and tokens above.
    st.users.push_back(std::move(u));
  });

  // Must stay after the users section: the lookup below would otherwise find nobody and refuse
  // valid names.
  if (auto s = root["sign_in"]) {
    r.keys(s, "sign_in", {"token_lifetime", "user"});
    st.signInTokenLifetime = r.duration(s, "token_lifetime", "sign_in", st.signInTokenLifetime);
    st.signInUser = r.str(s, "user", "sign_in");
    if (!st.signInUser.empty() && !st.findUser(st.signInUser))
      throw Bad("sign_in.user: no user \"" + st.signInUser + "\"");
  }

  r.each(root, "resources", top, [&](const YAML::Node& n, const std::string& w) {
    r.keys(n, w,
           {"id", "name", "hostname", "technology", "port", "provider", "linked_connectors", "linked_sidecars",
            "health_check", "containers"});
    Resource res;
    res.id = r.str(n, "id", w);
    res.name = r.str(n, "name", w);
    if (res.name.empty()) throw Bad(w + ".name: required");
    // A resource named mysql1 without an id gets res-mysql1. Since names are unique here, derived
    // ids differ from each other.
    if (res.id.empty()) res.id = "res-" + res.name;
    res.hostname = r.str(n, "hostname", w);
    res.technology = r.str(n, "technology", w);
    res.port = r.integer(n, "port", w);
    res.provider = r.str(n, "provider", w);
    r.each(n, "linked_connectors", w, [&](const YAML::Node& c, const std::string& cw) {
      r.keys(c, cw, {"id", "name", "hostname", "listener_port", "listener_id", "priority"});
      res.linkedConnectors.push_back({r.str(c, "id", cw), r.str(c, "name", cw), r.str(c, "hostname", cw),
                                      r.integer(c, "listener_port", cw), r.str(c, "listener_id", cw),
                                      static_cast<std::int32_t>(r.integer(c, "priority", cw))});
    });
    r.each(n, "linked_sidecars", w, [&](const YAML::Node& c, const std::string& cw) {
      r.keys(c, cw, {"id", "name", "hostname", "linked_port", "link_id", "linked_port_use_smart_routing"});
      res.linkedSidecars.push_back({r.str(c, "id", cw), r.str(c, "name", cw), r.str(c, "hostname", cw),
                                    r.integer(c, "linked_port", cw), r.str(c, "link_id", cw),
                                    r.boolean(c, "linked_port_use_smart_routing", cw)});
    });
    // The presence of the key decides: an empty mapping still gives a health check, with empty
    // texts and termination protection off.
    if (auto h = n["health_check"]) {
      std::string hw = w + ".health_check";
      r.keys(h, hw, {"id", "database", "termination_protection"});
      res.healthCheck = HealthCheck{r.str(h, "id", hw), r.str(h, "database", hw),
                                    r.boolean(h, "termination_protection", hw)};
    }
    r.each(n, "containers", w, [&](const YAML::Node& c, const std::string& cw) {
      r.keys(c, cw,
             {"id", "cluster_arn", "service_name", "task_arn", "container_arn", "container_name", "runtime_id"});
      res.containers.push_back({r.str(c, "id", cw), r.str(c, "cluster_arn", cw), r.str(c, "service_name", cw),
                                r.str(c, "task_arn", cw), r.str(c, "container_arn", cw),
                                r.str(c, "container_name", cw), r.str(c, "runtime_id", cw)});
    });
    if (st.findResource(res.name)) throw Bad(w + ".name: duplicate resource \"" + res.name + "\"");
    st.resources.push_back(std::move(res));
  });

  r.each(root, "s3_accesses", top, [&](const YAML::Node& n, const std::string& w) {
    r.keys(n, w,
           {"bucket", "account_id", "account_name", "connector_id", "connector_name", "connector_hostname",
            "connector_port"});
    st.s3Accesses.push_back({r.str(n, "bucket", w), r.str(n, "account_id", w), r.str(n, "account_name", w),
                             r.str(n, "connector_id", w), r.str(n, "connector_name", w),
                             r.str(n, "connector_hostname", w), r.integer(n, "connector_port", w)});
  });

  st.serverTlsConfig = r.str(root, "server_tls_config", top);
  st.connectorTlsCaBundle = r.textOrFile(root, "connector_tls_ca_bundle", top);
  st.sidecarHostnames = r.stringMap(root, "sidecar_hostnames", top);
  st.connectorHostnames = r.stringMap(root, "connector_hostnames", top);
  if (auto f = root["feature_flags"]) {
    if (!f.IsMap()) throw Bad("feature_flags: expected a mapping");
    // Flag names are free, so there is no key list. Looking the value up again by name lets
    // boolean put the flag into its message; a null value reads as false.
    for (const auto& kv : f) st.featureFlags[kv.first.as<std::string>()] = r.boolean(f, kv.first.as<std::string>().c_str(), "feature_flags");
  }

  if (auto d = root["database_credentials"]) {
    const std::string w = "database_credentials";
    r.keys(d, w, {"username", "password", "hashed_password", "org_id", "lifetime"});
    // The right side is built before the assignment, so the lifetime read here is still the 3600
    // seconds from DatabaseCredentials.
    st.databaseCredentials = {r.str(d, "username", w), r.str(d, "password", w), r.str(d, "hashed_password", w),
                              r.str(d, "org_id", w), r.duration(d, "lifetime", w, st.databaseCredentials.lifetime)};
  }
  st.sshKey = r.textOrFile(root, "ssh_key", top);
  st.deviceTrustKeys = r.stringMap(root, "device_trust_keys", top);

  r.each(root, "mfa_challenges", top, [&](const YAML::Node& n, const std::string& w) {
    r.keys(n, w, {"id", "user", "status", "user_message", "session_id", "request_id", "created_at"});
    MfaChallenge c;
    c.id = r.str(n, "id", w);
    if (c.id.empty()) throw Bad(w + ".id: required");
    c.userId = r.str(n, "user", w);
    c.status = r.mfaStatus(n, w);
    c.userMessage = r.str(n, "user_message", w);
    c.sessionId = r.str(n, "session_id", w);
    c.requestId = r.str(n, "request_id", w);
    c.createdAt = c.updatedAt = r.instant(n, "created_at", w);
    st.mfaChallenges.push_back(std::move(c));
  });

  if (auto p = root["policies"]) {
    r.keys(p, "policies", {"default", "rules"});
    // policyTypes returns an empty list for an absent key as well, so without this test leaving
    // default out would clear the built-in 1. An explicit empty list does clear it.
    if (p["default"]) st.policyDefault = r.policyTypes(p, "default", "policies");
    r.each(p, "rules", "policies", [&](const YAML::Node& n, const std::string& w) {
      r.keys(n, w, {"rule_type", "resource", "datastore", "statement_type", "db_name", "results"});
      st.policyRules.push_back({r.str(n, "rule_type", w), r.str(n, "resource", w), r.str(n, "datastore", w),
                                r.str(n, "statement_type", w), r.str(n, "db_name", w),
                                r.policyTypes(n, "results", w)});
    });
  }

  // Runs after all users are read, so a clash is found between different users too, not just
  // within one entry.
  for (const auto& k : st.apiKeys)
    for (const auto& t : st.tokens)
      if (k.key == t.token) throw Bad("users: \"" + k.key + "\" is both an API key and a token");
  return st;
}

}  // namespace

// Errors that Reader does not rephrase, such as broken YAML or a list item of the wrong kind,
// arrive as yaml-cpp exceptions and get the same prefix as Bad. Other exception types pass through
// to the caller.
Result<State> parseState(std::string_view yaml, const std::string& baseDir, TimePoint now) {
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    return parse(root, Reader(now, baseDir));
  } catch (const Bad& e) {
    return fail(std::string("invalid state: ") + e.what());
  } catch (const YAML::Exception& e) {
    return fail(std::string("invalid state: ") + e.what());
  }
}

Result<State> loadStateFile(const std::string& path, TimePoint now) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read state file " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  auto slash = path.rfind('/');
  // conf/state.yaml gives conf, state.yaml gives the current directory, and /state.yaml gives the
  // root; the last needs its own case because the part before the slash is empty.
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  auto st = parseState(ss.str(), dir, now);
  if (!st) return fail(st.error().wrap(path));
  return st;
}

}  // namespace ombrix::devplane
