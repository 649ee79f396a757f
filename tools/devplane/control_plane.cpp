/*
 * Answers the desktop client's Connect calls from one in-memory State. The constructor fills a
 * table of type-erased entries; a request goes through method() to find its entry, authenticate()
 * to resolve the caller, and call() to run the handler with mu_ held. The requiresAuth flag is
 * only recorded here, so whoever dispatches has to act on it. Sign-in runs beside this: StartAuth
 * opens a session, an approval issues a token, ContinueAuth hands it out, and authenticate() then
 * accepts it like a configured one. What is generated or issued at run time is kept apart from
 * State and outlives setState().
 */
#include "devplane/control_plane.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <openssl/evp.h>

#include "access.pb.h"
#include "auth.pb.h"
#include "deviceTrust.pb.h"
#include "devplane/secret_notes.h"
#include "devplane/self_signed.h"
#include "feature_flags.pb.h"
#include "mfa.pb.h"
#include "policies.pb.h"
#include "resources.pb.h"
#include "settings.pb.h"
#include "sidecar.pb.h"

namespace ombrix::devplane {

namespace v1 = desktop::api::v1;

namespace {

// The code names used in these helpers must be ones httpStatusForCode() knows, or the client gets
// a plain 500.
ConnectError invalid(std::string message) { return {"invalid_argument", std::move(message)}; }
ConnectError notFound(std::string message) { return {"not_found", std::move(message)}; }
ConnectError unauthenticated(std::string message) { return {"unauthenticated", std::move(message)}; }

void setTime(google::protobuf::Timestamp* ts, TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000, nanos = ns % 1000000000;
  // Division truncates toward zero, but a protobuf Timestamp needs nanos from 0 to 999999999 even
  // before 1970. For -1.5 s the division gives -1 and -500000000, which becomes -2 s plus
  // 500000000 ns.
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  ts->set_seconds(secs);
  ts->set_nanos(static_cast<std::int32_t>(nanos));
}

void fillUser(v1::User* out, const User& u) {
  out->set_id(u.id);
  out->set_org_id(u.orgId);
  out->set_username(u.username);
  out->set_email(u.email);
  out->set_first_name(u.firstName);
  out->set_last_name(u.lastName);
}

// Shared by the list calls, the lookups by name and GetResourcesHash, so a field added here also
// changes the hash that clients see.
void fillResource(v1::Resource* out, const Resource& r) {
  out->set_id(r.id);
  out->set_name(r.name);
  out->set_hostname(r.hostname);
  out->set_technology(r.technology);
  out->set_port(r.port);
  out->set_provider(r.provider);
  for (const auto& s : r.linkedSidecars) {
    auto* m = out->add_linked_sidecars();
    m->set_id(s.id);
    m->set_name(s.name);
    m->set_hostname(s.hostname);
    m->set_linked_port(s.linkedPort);
    m->set_link_id(s.linkId);
    m->set_linked_port_use_smart_routing(s.linkedPortUseSmartRouting);
  }
  for (const auto& c : r.linkedConnectors) {
    auto* m = out->add_linked_connectors();
    m->set_id(c.id);
    m->set_name(c.name);
    m->set_hostname(c.hostname);
    m->set_listener_port(c.listenerPort);
    m->set_listener_id(c.listenerId);
    m->set_priority(c.priority);
  }
  // Without a health check the submessage stays unset, which a client can tell from one with empty
  // fields. Its resource_id comes from the resource itself, not from the stored check.
  if (r.healthCheck) {
    auto* h = out->mutable_health_check();
    h->set_id(r.healthCheck->id);
    h->set_resource_id(r.id);
    h->set_database(r.healthCheck->database);
    h->set_termination_protection(r.healthCheck->terminationProtection);
  }
}

void fillS3(v1::ConnectorS3Access* out, const S3Access& a) {
  out->set_connector_id(a.connectorId);
  out->set_connector_name(a.connectorName);
  out->set_connector_hostname(a.connectorHostname);
  out->set_connector_port(a.connectorPort);
}

void fillChallenge(v1::MFAChallenge* out, const MfaChallenge& c) {
  out->set_id(c.id);
  // A plain numeric cast: the values of MfaStatus must stay equal to those of the protobuf enum.
  // Renumbering either one would report wrong statuses without a compile error.
  out->set_status(static_cast<v1::MFAChallengeStatus>(c.status));
  out->set_user_message(c.userMessage);
  out->set_session_id(c.sessionId);
  out->set_request_id(c.requestId);
  setTime(out->mutable_created_at(), c.createdAt);
  setTime(out->mutable_updated_at(), c.updatedAt);
}

std::string lower(std::string s) {
  // The cast to unsigned char matters, because tolower() is undefined for the negative values a
  // plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A checked paging request. The offset counts items after ordering, so a cursor continues a
// listing correctly only when it is sent with the same order as the page it came from.
struct PageSpec {
  std::size_t offset = 0;
  std::size_t limit = 0;
  int order = 0;  // 0 as stored, 1 ascending, -1 descending
};

// Checks limit, cursor and order in that sequence and reports the first one that is wrong.
// Handlers call it before they build any page.
std::variant<PageSpec, ConnectError> pageSpec(std::int32_t limit, const std::string& cursor, const std::string& order) {
  PageSpec p;
  // Has to come before the conversion to size_t below, which would turn -1 into a huge number and
  // then cut it to the maximum page size.
  if (limit < 0) return invalid("limit must not be negative");
  // Zero is what protobuf gives for a field left out, so it means the default size. Too large a
  // limit is cut to the maximum, not refused.
  p.limit = limit == 0 ? ControlPlane::kDefaultPageSize : std::min<std::size_t>(limit, ControlPlane::kMaxPageSize);
  if (!cursor.empty()) {
    // Cursors are "c<offset>"; clients treat them as opaque.
    auto [end, ec] = std::from_chars(cursor.data() + 1, cursor.data() + cursor.size(), p.offset);
    // "c20" gives offset 20. "c" has no digits, "c20x" stops before the end, "x20" has the wrong
    // first letter, and a number too big for size_t sets ec; all of these are refused.
    if (cursor[0] != 'c' || cursor.size() < 2 || ec != std::errc() || end != cursor.data() + cursor.size())
      return invalid("invalid cursor \"" + cursor + "\"");
  }
  // Case does not matter, so "DESC" works too. An empty order leaves p.order at 0, which keeps the
  // stored order.
  auto o = lower(order);
  if (o == "asc")
    p.order = 1;
  else if (o == "desc")
    p.order = -1;
  else if (!o.empty())
    return invalid("invalid order \"" + order + "\" (want asc or desc)");
  return p;
}

// One page of items ordered by key; the next cursor is empty after the last page.
template <class T, class Key>
std::pair<std::vector<const T*>, std::string> page(const std::vector<T>& items, const PageSpec& p, Key key) {
  // Pointers into items, so sorting moves no elements and leaves the caller's vector as it was.
  // They are valid only while items is unchanged: callers either hold mu_ or page over a local
  // vector.
  std::vector<const T*> all;
  for (const auto& i : items) all.push_back(&i);
  // A stable sort keeps items with equal keys in stored order. Each page is sorted afresh, so
  // without this, items of the same name could change places between two calls and be repeated or
  // skipped.
  if (p.order != 0)
    std::stable_sort(all.begin(), all.end(), [&](const T* a, const T* b) {
      // Descending swaps the operands instead of negating the result; negation would make equal
      // keys compare as less, which the sort does not allow.
      return p.order > 0 ? key(*a) < key(*b) : key(*b) < key(*a);
    });
  std::vector<const T*> out;
  for (std::size_t i = p.offset; i < all.size() && out.size() < p.limit; ++i) out.push_back(all[i]);
  // With 5 items and a limit of 2, offset 2 yields two items and cursor "c4"; offset 4 yields one
  // item, next is 5, and the cursor is empty. An offset past the end gives an empty page and no
  // cursor.
  std::size_t next = p.offset + out.size();
  return {out, next < all.size() ? "c" + std::to_string(next) : std::string()};
}

// Returns the digest as 64 lower-case hex digits, two for each of its 32 bytes, high half first:
// byte 0x3f becomes "3f". Empty data has a digest too.
std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace

// The clock is held by reference and must outlive this object. Handlers registered here capture
// this, so the object has to stay at its address while its entries are in use.
ControlPlane::ControlPlane(State state, DevClock& clock) : clock_(clock), state_(std::move(state)) {
  // Reads state_, not the parameter, which has been moved from by now.
  noteSecrets(state_);
  registerMethods();
}

Status ControlPlane::prepare() {
  std::lock_guard lock(mu_);
  // Makes repeated calls harmless: a key is generated only if none is configured and none was made
  // before. After a failure nothing is stored, so a later call tries again.
  if (!state_.sshKey.empty() || !generatedSshKey_.empty()) return {};
  auto key = generateEcP256KeyPem();
  if (!key) return fail(key.error().wrap("failed to generate SSH key"));
  generatedSshKey_ = *key;
  return {};
}

// Wraps a typed handler in a MethodEntry that works on the protobuf base class, so that one table
// can hold all calls. The typed function and the request factory are tied together here by Req.
template <class Req, class Resp>
void ControlPlane::add(const char* service, const char* name, bool requiresAuth,
                       std::function<std::variant<Resp, ConnectError>(const Req&, const User*)> f) {
  MethodEntry e;
  e.service = service;
  e.method = name;
  e.requiresAuth = requiresAuth;
  e.newRequest = [] { return std::make_unique<Req>(); };
  e.handle = [f = std::move(f)](const google::protobuf::Message& req, const User* caller) -> Answer {
    // The cast is unchecked: the request must be of the type that this same entry's newRequest
    // creates. Passing another entry's message is undefined behaviour.
    auto out = f(static_cast<const Req&>(req), caller);
    // Folds the handler's two outcomes into an Answer: an error is copied out, a response is moved
    // to the heap so that its concrete type no longer shows.
    if (auto* err = std::get_if<ConnectError>(&out)) return *err;
    return std::make_unique<Resp>(std::move(std::get<Resp>(out)));
  };
  // Keys look like "AuthService/StartAuth". Registering the same pair twice would replace the
  // first entry.
  methods_[std::string(service) + "/" + name] = std::move(e);
}

// Needs no lock, because the table is filled during construction and not changed afterwards. The
// pointer belongs to methods_ and is null for an unknown name; matching is exact, including case.
const MethodEntry* ControlPlane::method(std::string_view service, std::string_view name) const {
  auto it = methods_.find(std::string(service) + "/" + std::string(name));
  return it == methods_.end() ? nullptr : &it->second;
}

std::vector<const MethodEntry*> ControlPlane::methods() const {
  std::vector<const MethodEntry*> out;
  for (const auto& [k, e] : methods_) out.push_back(&e);
  return out;
}

// Resolves the caller from the request headers. A token takes precedence, and once one is present
// the API key is not looked at, so a bad token fails even beside a good key.
std::variant<User, ConnectError> ControlPlane::authenticate(const HeaderList& headers) const {
  std::string token = findHeader(headers, "X-Ombrix-Auth-Token");
  std::string apiKey = findHeader(headers, "X-API-Key");
  TimePoint now = clock_.now();
  std::lock_guard lock(mu_);
  auto userOf = [&](const std::string& id) -> std::variant<User, ConnectError> {
    // Returns a copy of the user, which stays usable after mu_ is released and the state is
    // changed or replaced.
    if (const User* u = state_.findUser(id)) return *u;
    return unauthenticated("unknown user");
  };
  if (!token.empty()) {
    // Configured tokens are searched before those issued at run time, and the first match decides.
    for (const auto* list : {&state_.tokens, &issuedTokens_})
      for (const auto& t : *list)
        if (t.token == token) {
          // The expiry moment itself already counts as expired: a token that expires at 12:00:00
          // is refused at 12:00:00. Expiry is checked before the user, so an expired token of a
          // removed user reports "token expired".
          if (now >= t.expiresAt) return unauthenticated("token expired");
          return userOf(t.userId);
        }
    return unauthenticated("invalid token");
  }
  if (!apiKey.empty()) {
    for (const auto& k : state_.apiKeys)
      if (k.key == apiKey) return userOf(k.userId);
    return unauthenticated("invalid API key");
  }
  return unauthenticated("missing X-Ombrix-Auth-Token or X-API-Key header");
}

Answer ControlPlane::call(const MethodEntry& entry, const google::protobuf::Message& request, const User* caller) {
  // Handlers run one at a time and may read and change state_ freely. They must not take mu_
  // again, which is why StartAuth uses approveLocked() and not approve(). Slow work in a handler
  // holds up every other user of the lock.
  std::lock_guard lock(mu_);
  return entry.handle(request, caller);
}

void ControlPlane::setAutoApprove(bool on) {
  std::lock_guard lock(mu_);
  // Read by StartAuth when it opens a session, so turning it on does not approve sessions that are
  // already pending.
  autoApprove_ = on;
}

// Gives the configured sign-in user, else the first user, else an empty string. A configured id is
// returned even if no such user exists; approveLocked() is where that is found out.
std::string ControlPlane::defaultSignInUser() const {
  std::lock_guard lock(mu_);
  if (!state_.signInUser.empty()) return state_.signInUser;
  return state_.users.empty() ? std::string() : state_.users.front().id;
}

// Approves a pending session and issues its token. The caller must hold mu_. An empty userId picks
// the same default as defaultSignInUser(), worked out again here under the lock already held.
Status ControlPlane::approveLocked(std::string_view key, const std::string& userId) {
  std::string uid = userId;
  if (uid.empty()) uid = !state_.signInUser.empty() ? state_.signInUser
                         : state_.users.empty()     ? std::string()
                                                    : state_.users.front().id;
  if (uid.empty()) return fail("no user to sign in");
  // The user is checked before the session is touched, so a wrong id leaves the session pending
  // and the approval can be tried again.
  if (!state_.findUser(uid)) return fail("no user \"" + uid + "\"");
  TimePoint now = clock_.now();
  auto s = sessions_.find(key, now);
  if (!s) return fail("sign-in session not found");
  if (s->status != SignInStatus::Pending) return fail("sign-in session already finished");
  // The lifetime counts from the approval, not from the opening of the session: approved at 12:00
  // with a lifetime of one hour, the token expires at 13:00.
  Token t{randomToken(32), uid, now + state_.signInTokenLifetime};
  noteSecret("devplane sign-in token", t.token);
  // Can fail although the session was pending a moment ago, since deny() does not take mu_ and may
  // finish it in between. The token joins issuedTokens_ only after this succeeds, so the token of
  // a lost race never authenticates.
  if (!sessions_.approve(key, uid, t.token, t.expiresAt, now)) return fail("sign-in session already finished");
  issuedTokens_.push_back(std::move(t));
  return {};
}

Status ControlPlane::approve(std::string_view key, const std::string& userId) {
  std::lock_guard lock(mu_);
  return approveLocked(key, userId);
}

Status ControlPlane::deny(std::string_view key) {
  // Works on sessions_ alone and so leaves mu_ free. An unknown session and one already finished
  // give the same error.
  if (!sessions_.deny(key, clock_.now())) return fail("sign-in session not found or already finished");
  return {};
}

std::optional<SignInSession> ControlPlane::session(std::string_view key) const {
  return sessions_.find(key, clock_.now());
}

State ControlPlane::state() const {
  std::lock_guard lock(mu_);
  // A full copy: changing it has no effect on the server until it goes back through setState(). To
  // edit in place, use update().
  return state_;
}

void ControlPlane::setState(State state) {
  std::lock_guard lock(mu_);
  // Replaces only the configured state. Open sessions, issued tokens and generated keys remain, so
  // an issued token keeps working as long as the new state still has its user.
  state_ = std::move(state);
  noteSecrets(state_);
}

void ControlPlane::update(const std::function<void(State&)>& change) {
  std::lock_guard lock(mu_);
  // Runs with mu_ held, so change must not call members that lock it, and must not keep the
  // reference after it returns. Secrets are noted again afterwards because change may have added
  // some.
  change(state_);
  noteSecrets(state_);
}

std::string ControlPlane::issueToken(const std::string& userId, TimePoint expiresAt) {
  std::lock_guard lock(mu_);
  // Neither argument is checked. An unknown user shows up only in authenticate(), as "unknown
  // user", and an expiresAt in the past yields a token that is expired from the start.
  Token t{randomToken(32), userId, expiresAt};
  noteSecret("devplane issued token", t.token);
  issuedTokens_.push_back(t);
  return t.token;
}

// Fills the table. Only the two AuthService calls are open to callers without credentials, because
// a client that is signing in has none yet. Handlers report failures as ConnectError values, which
// add() passes on.
void ControlPlane::registerMethods() {
  // Handlers run under mu_ (see call).

  add<v1::StartAuthRequest, v1::StartAuthResponse>(
      "AuthService", "StartAuth", false,
      [this](const v1::StartAuthRequest&, const User*) -> std::variant<v1::StartAuthResponse, ConnectError> {
        auto s = sessions_.open(clock_.now());
        // With auto-approval the session is finished before the client learns its id, so no
        // browser step is needed. If no user can be signed in, the call fails with
        // failed_precondition, which is HTTP 400.
        if (autoApprove_) {
          if (auto st = approveLocked(s.id, {}); !st) return ConnectError{"failed_precondition", st.error().text()};
        }
        v1::StartAuthResponse out;
        out.set_session_id(s.id);
        // Despite the field's name this is the session's code, not a credential. The sign-in token
        // is handed out by ContinueAuth.
        out.set_token(s.code);
        return out;
      });

  add<v1::ContinueAuthRequest, v1::ContinueAuthResponse>(
      "AuthService", "ContinueAuth", false,
      [this](const v1::ContinueAuthRequest& req, const User*) -> std::variant<v1::ContinueAuthResponse, ConnectError> {
        if (req.session_id().empty()) return invalid("session_id is required");
        auto s = sessions_.find(req.session_id(), clock_.now());
        // Only the session id polls; the code is what the browser sees.
        if (!s || s->id != req.session_id()) return notFound("sign-in session not found");
        v1::ContinueAuthResponse out;
        // A denied session is reported as "failed" inside a normal response, not as a Connect
        // error. Token, user and expiry are filled in only after approval.
        switch (s->status) {
          case SignInStatus::Pending: out.set_status("pending"); break;
          case SignInStatus::Denied: out.set_status("failed"); break;
          case SignInStatus::Approved: {
            out.set_status("success");
            out.set_token(s->token);
            // The user is looked up now, not at approval. If it has been removed since, the field
            // stays unset while the token is still returned.
            if (const User* u = state_.findUser(s->userId)) fillUser(out.mutable_user(), *u);
            setTime(out.mutable_expires_at(), s->tokenExpiresAt);
            break;
          }
        }
        return out;
      });

  add<v1::GetServerTLSConfigRequest, v1::GetServerTLSConfigResponse>(
      "SettingsService", "GetServerTLSConfig", true,
      [this](const auto&, const User*) -> std::variant<v1::GetServerTLSConfigResponse, ConnectError> {
        v1::GetServerTLSConfigResponse out;
        out.set_tls_config(state_.serverTlsConfig);
        return out;
      });

  add<v1::GetFeatureFlagRequest, v1::GetFeatureFlagResponse>(
      "FeatureFlagsService", "GetFeatureFlag", true,
      [this](const v1::GetFeatureFlagRequest& req, const User*) -> std::variant<v1::GetFeatureFlagResponse, ConnectError> {
        // Other flags are refused even when the state lists them. The known flag counts as off
        // when the state has no entry for it.
        if (req.flag() != "desktop_connect_exec") return invalid("flag must be one of: desktop_connect_exec");
        v1::GetFeatureFlagResponse out;
        auto it = state_.featureFlags.find(req.flag());
        out.set_is_enabled(it != state_.featureFlags.end() && it->second);
        return out;
      });

  add<v1::GetDeviceTrustPrivateKeyRequest, v1::GetDeviceTrustPrivateKeyResponse>(
      "DeviceTrustService", "GetDeviceTrustPrivateKey", true,
      [this](const v1::GetDeviceTrustPrivateKeyRequest& req,
             const User*) -> std::variant<v1::GetDeviceTrustPrivateKeyResponse, ConnectError> {
        // One key per device, stable for the life of the process.
        std::string pem;
        // A configured key wins over a generated one. Generated keys are kept in
        // issuedDeviceKeys_, so repeated requests for a device get the same key, even after
        // setState(). A failed generation stores nothing, and the next request tries again.
        if (auto it = state_.deviceTrustKeys.find(req.device_id()); it != state_.deviceTrustKeys.end()) {
          pem = it->second;
        } else if (auto it2 = issuedDeviceKeys_.find(req.device_id()); it2 != issuedDeviceKeys_.end()) {
          pem = it2->second;
        } else {
          auto key = generateEcP256KeyPem();
          if (!key) return ConnectError{"internal", key.error().text()};
          pem = issuedDeviceKeys_[req.device_id()] = *key;
        }
        v1::GetDeviceTrustPrivateKeyResponse out;
        out.set_key(pem);
        // Derived from the device id, not from the key: the first 16 hex digits, or 8 bytes, of
        // its digest. A device therefore keeps its id when its key changes.
        out.set_id("dtk-" + sha256Hex(req.device_id()).substr(0, 16));
        return out;
      });

  add<v1::GetSidecarHostnameByNameRequest, v1::GetSidecarHostnameByNameResponse>(
      "SidecarService", "GetSidecarHostnameByName", true,
      [this](const v1::GetSidecarHostnameByNameRequest& req,
             const User*) -> std::variant<v1::GetSidecarHostnameByNameResponse, ConnectError> {
        v1::GetSidecarHostnameByNameResponse out;
        // The explicit name table comes first and can override what the resources say. Otherwise
        // the first linked sidecar with this name, in stored order, supplies the hostname.
        if (auto it = state_.sidecarHostnames.find(req.name()); it != state_.sidecarHostnames.end()) {
          out.set_hostname(it->second);
          return out;
        }
        for (const auto& r : state_.resources)
          for (const auto& s : r.linkedSidecars)
            if (s.name == req.name()) {
              out.set_hostname(s.hostname);
              return out;
            }
        return notFound("sidecar not found");
      });

  add<v1::GetConnectorHostnameByNameRequest, v1::GetConnectorHostnameByNameResponse>(
      "SidecarService", "GetConnectorHostnameByName", true,
      [this](const v1::GetConnectorHostnameByNameRequest& req,
             const User*) -> std::variant<v1::GetConnectorHostnameByNameResponse, ConnectError> {
        v1::GetConnectorHostnameByNameResponse out;
        // Same precedence as for sidecars: the name table, then the first linked connector of that
        // name.
        if (auto it = state_.connectorHostnames.find(req.name()); it != state_.connectorHostnames.end()) {
          out.set_hostname(it->second);
          return out;
        }
        for (const auto& r : state_.resources)
          for (const auto& c : r.linkedConnectors)
            if (c.name == req.name()) {
              out.set_hostname(c.hostname);
              return out;
            }
        return notFound("connector not found");
      });

  add<v1::GetConnectorTLSCertCABundleRequest, v1::GetConnectorTLSCertCABundleResponse>(
      "SidecarService", "GetConnectorTLSCertCABundle", true,
      [this](const auto&, const User*) -> std::variant<v1::GetConnectorTLSCertCABundleResponse, ConnectError> {
        v1::GetConnectorTLSCertCABundleResponse out;
        out.set_tls_cert_ca_bundle(state_.connectorTlsCaBundle);
        return out;
      });

  add<v1::GetDatbaseCredentialsRequest, v1::GetDatbaseCredentialsResponse>(
      "AccessService", "GetDatbaseCredentials", true,
      [this](const auto&, const User*) -> std::variant<v1::GetDatbaseCredentialsResponse, ConnectError> {
        const auto& c = state_.databaseCredentials;
        v1::GetDatbaseCredentialsResponse out;
        out.set_username(c.username);
        out.set_password(c.password);
        out.set_hashed_password(c.hashedPassword);
        // Counted from each request, so the same stored password is reported with a later expiry
        // every time it is fetched.
        setTime(out.mutable_expires_at(), clock_.now() + c.lifetime);
        return out;
      });

  add<v1::GetDatabaseCredentialsRequest, v1::GetDatabaseCredentialsResponse>(
      "AccessService", "GetDatabaseCredentials", true,
      [this](const auto&, const User* caller) -> std::variant<v1::GetDatabaseCredentialsResponse, ConnectError> {
        const auto& c = state_.databaseCredentials;
        v1::GetDatabaseCredentialsResponse out;
        out.set_username(c.username);
        out.set_password(c.password);
        out.set_hashed_password(c.hashedPassword);
        // A configured organisation wins, then the caller's own; without either the field is
        // empty.
        out.set_org_id(!c.orgId.empty() ? c.orgId : caller ? caller->orgId : std::string());
        setTime(out.mutable_expires_at(), clock_.now() + c.lifetime);
        return out;
      });

  add<v1::GetSSHPrivateKeyRequest, v1::GetSSHPrivateKeyResponse>(
      "AccessService", "GetSSHPrivateKey", true,
      [this](const auto&, const User*) -> std::variant<v1::GetSSHPrivateKeyResponse, ConnectError> {
        v1::GetSSHPrivateKeyResponse out;
        // A configured key wins. The generated one exists only after prepare() has succeeded, so
        // that has to run before a state without a key can serve this call.
        out.set_key(!state_.sshKey.empty() ? state_.sshKey : generatedSshKey_);
        return out;
      });

  add<v1::GetAuthStatusRequest, v1::GetAuthStatusResponse>(
      "AccessService", "GetAuthStatus", true,
      [](const auto&, const User*) -> std::variant<v1::GetAuthStatusResponse, ConnectError> {
        v1::GetAuthStatusResponse out;
        out.set_is_authenticated(true);  // unauthenticated callers never get here
        return out;
      });

  add<v1::GetAuthenticatedUserRequest, v1::GetAuthenticatedUserResponse>(
      "AccessService", "GetAuthenticatedUser", true,
      [](const auto&, const User* caller) -> std::variant<v1::GetAuthenticatedUserResponse, ConnectError> {
        v1::GetAuthenticatedUserResponse out;
        // Uses the copy made by authenticate(), not a fresh lookup in state_. Without a caller the
        // user field stays unset.
        if (caller) fillUser(out.mutable_user(), *caller);
        return out;
      });

  add<v1::ListMFAChallengesRequest, v1::ListMFAChallengesResponse>(
      "MFAService", "ListMFAChallenges", true,
      [this](const auto&, const User* caller) -> std::variant<v1::ListMFAChallengesResponse, ConnectError> {
        v1::ListMFAChallengesResponse out;
        // Lists only challenges still waiting for an answer. One without a userId belongs to
        // nobody in particular and is shown to every caller.
        for (const auto& c : state_.mfaChallenges)
          if (c.status == MfaStatus::Started && (c.userId.empty() || (caller && c.userId == caller->id)))
            fillChallenge(out.add_challenges(), c);
        return out;
      });

  // Common part of the two update calls: finds a challenge, closes it and returns a copy. It
  // captures only this, so copying it into both handlers is cheap, and it relies on mu_ being held
  // by call().
  auto finishChallenge = [this](const std::string& id, MfaStatus to, const std::string& message,
                                const User* caller) -> std::variant<MfaChallenge, ConnectError> {
    if (id.empty()) return invalid("challenge_id must be at least 1 character");
    for (auto& c : state_.mfaChallenges) {
      // Someone else's challenge is skipped as if it did not exist, so the caller gets not_found
      // and not a permission error.
      if (c.id != id || (!c.userId.empty() && (!caller || c.userId != caller->id))) continue;
      // A challenge can be closed once. Completing it a second time, or failing it after
      // completion, gets failed_precondition and changes nothing.
      if (c.status != MfaStatus::Started) return ConnectError{"failed_precondition", "challenge is not pending"};
      c.status = to;
      c.errorMessage = message;
      c.updatedAt = clock_.now();
      return c;
    }
    return notFound("challenge not found");
  };

  add<v1::UpdateMFAChallengeToCompletedRequest, v1::UpdateMFAChallengeToCompletedResponse>(
      "MFAService", "UpdateMFAChallengeToCompleted", true,
      [finishChallenge](const v1::UpdateMFAChallengeToCompletedRequest& req,
                        const User* caller) -> std::variant<v1::UpdateMFAChallengeToCompletedResponse, ConnectError> {
        // The empty message also clears any errorMessage the challenge had before.
        auto c = finishChallenge(req.challenge_id(), MfaStatus::Completed, {}, caller);
        if (auto* err = std::get_if<ConnectError>(&c)) return *err;
        v1::UpdateMFAChallengeToCompletedResponse out;
        fillChallenge(out.mutable_challenge(), std::get<MfaChallenge>(c));
        return out;
      });

  add<v1::UpdateMFAChallengeToFailedRequest, v1::UpdateMFAChallengeToFailedResponse>(
      "MFAService", "UpdateMFAChallengeToFailed", true,
      [finishChallenge](const v1::UpdateMFAChallengeToFailedRequest& req,
                        const User* caller) -> std::variant<v1::UpdateMFAChallengeToFailedResponse, ConnectError> {
        auto c = finishChallenge(req.challenge_id(), MfaStatus::Failed, req.error_message(), caller);
        if (auto* err = std::get_if<ConnectError>(&c)) return *err;
        v1::UpdateMFAChallengeToFailedResponse out;
        fillChallenge(out.mutable_challenge(), std::get<MfaChallenge>(c));
        return out;
      });

  add<v1::DryRunPoliciesRequest, v1::DryRunPoliciesResponse>(
      "PolicyService", "DryRunPolicies", true,
      [this](const v1::DryRunPoliciesRequest& req, const User*) -> std::variant<v1::DryRunPoliciesResponse, ConnectError> {
        if (req.policy_rule_type() == v1::POLICY_RULE_TYPE_UNSPECIFIED) return invalid("policy_rule_type is required");
        // Rules name their type as text, so the enum is compared by name. A number the enum does
        // not define gives an empty name, which only rules without a ruleType can match.
        const std::string ruleType = v1::PolicyRuleType_Name(req.policy_rule_type());
        const std::vector<std::int32_t>* results = &state_.policyDefault;
        // The first rule that matches decides, and an empty field matches anything. Specific rules
        // must therefore stand before general ones: a rule with all fields empty hides every rule
        // after it. With no match, policyDefault applies.
        for (const auto& rule : state_.policyRules) {
          if (!rule.ruleType.empty() && rule.ruleType != ruleType) continue;
          if (!rule.resource.empty() && rule.resource != req.resource().name()) continue;
          if (!rule.datastore.empty() && rule.datastore != req.datastore().name()) continue;
          // The only comparison that ignores case, so a rule for "SELECT" also covers "select".
          if (!rule.statementType.empty() && lower(rule.statementType) != lower(req.statement_type())) continue;
          if (!rule.dbName.empty() && rule.dbName != req.db_name()) continue;
          results = &rule.results;
          break;
        }
        v1::DryRunPoliciesResponse out;
        for (auto r : *results) out.add_results(static_cast<v1::PolicyType>(r));
        return out;
      });

  // Shared by both versions of the list call; out is generic because their response types differ.
  // On an error it is still untouched, and nullopt means success.
  auto listResources = [this](std::int32_t limit, const std::string& cursor, const std::string& order,
                              auto& out) -> std::optional<ConnectError> {
    auto spec = pageSpec(limit, cursor, order);
    if (auto* err = std::get_if<ConnectError>(&spec)) return *err;
    auto [items, next] = page(state_.resources, std::get<PageSpec>(spec), [](const Resource& r) { return r.name; });
    for (const auto* r : items) fillResource(out.add_resources(), *r);
    out.mutable_metadata()->set_next_cursor(next);
    return std::nullopt;
  };

  add<v1::ListResourcesRequest, v1::ListResourcesResponse>(
      "ResourceService", "ListResources", true,
      [listResources](const v1::ListResourcesRequest& req,
                      const User*) -> std::variant<v1::ListResourcesResponse, ConnectError> {
        v1::ListResourcesResponse out;
        if (auto err = listResources(req.limit(), req.cursor(), req.order(), out)) return *err;
        return out;
      });

  add<v1::ListResourcesV2Request, v1::ListResourcesV2Response>(
      "ResourceService", "ListResourcesV2", true,
      [listResources](const v1::ListResourcesV2Request& req,
                      const User*) -> std::variant<v1::ListResourcesV2Response, ConnectError> {
        v1::ListResourcesV2Response out;
        if (auto err = listResources(req.limit(), req.cursor(), req.order(), out)) return *err;
        return out;
      });

  add<v1::GetResourceByNameRequest, v1::GetResourceByNameResponse>(
      "ResourceService", "GetResourceByName", true,
      [this](const v1::GetResourceByNameRequest& req,
             const User*) -> std::variant<v1::GetResourceByNameResponse, ConnectError> {
        // Points into state_, so it may be used only while the handler runs under mu_; the
        // response gets copies.
        const Resource* r = state_.findResource(req.name());
        if (!r) return notFound("resource not found");
        v1::GetResourceByNameResponse out;
        fillResource(out.mutable_resource(), *r);
        return out;
      });

  add<v1::GetResourceByNameV2Request, v1::GetResourceByNameV2Response>(
      "ResourceService", "GetResourceByNameV2", true,
      [this](const v1::GetResourceByNameV2Request& req,
             const User*) -> std::variant<v1::GetResourceByNameV2Response, ConnectError> {
        const Resource* r = state_.findResource(req.name());
        if (!r) return notFound("resource not found");
        v1::GetResourceByNameV2Response out;
        fillResource(out.mutable_resource(), *r);
        return out;
      });

  add<v1::GetResourcesHashRequest, v1::GetResourcesHashResponse>(
      "ResourceService", "GetResourcesHash", true,
      [this](const auto&, const User*) -> std::variant<v1::GetResourcesHashResponse, ConnectError> {
        // Covers all resources in stored order, without paging, so a client can compare one value
        // instead of fetching the list. Reordering the resources changes the hash as well. With no
        // resources it is the digest of zero bytes.
        v1::ListResourcesV2Response all;
        for (const auto& r : state_.resources) fillResource(all.add_resources(), r);
        std::string bytes;
        all.SerializeToString(&bytes);
        v1::GetResourcesHashResponse out;
        out.set_hash(sha256Hex(bytes));
        return out;
      });

  add<v1::ListConnectorResourceAccessRequest, v1::ListConnectorResourceAccessResponse>(
      "ResourceService", "ListConnectorResourceAccess", true,
      [this](const v1::ListConnectorResourceAccessRequest& req,
             const User*) -> std::variant<v1::ListConnectorResourceAccessResponse, ConnectError> {
        auto spec = pageSpec(req.limit(), req.cursor(), req.order());
        if (auto* err = std::get_if<ConnectError>(&spec)) return *err;
        std::vector<v1::ConnectorResourceAccess> all;
        // One row for each pair of resource and connector: a resource with three connectors gives
        // three rows, one with none gives no row. Limits and cursors count rows, so a page may end
        // in the middle of a resource.
        for (const auto& r : state_.resources)
          for (const auto& c : r.linkedConnectors) {
            v1::ConnectorResourceAccess a;
            a.set_resource_id(r.id);
            a.set_resource_name(r.name);
            a.set_resource_hostname(r.hostname);
            a.set_resource_technology(r.technology);
            a.set_resource_port(r.port);
            a.set_connector_id(c.id);
            a.set_connector_name(c.name);
            a.set_connector_hostname(c.hostname);
            all.push_back(std::move(a));
          }
        // Sorted by resource name alone; the rows of one resource keep the order of its connectors
        // because the sort is stable.
        auto [items, next] = page(all, std::get<PageSpec>(spec),
                                  [](const v1::ConnectorResourceAccess& a) { return a.resource_name(); });
        v1::ListConnectorResourceAccessResponse out;
        for (const auto* a : items) *out.add_connector_resource_accesses() = *a;
        out.mutable_metadata()->set_next_cursor(next);
        return out;
      });

  add<v1::ListECSContainersRequest, v1::ListECSContainersResponse>(
      "ResourceService", "ListECSContainers", true,
      [this](const v1::ListECSContainersRequest& req,
             const User*) -> std::variant<v1::ListECSContainersResponse, ConnectError> {
        if (req.resource_id().empty()) return invalid("resource_id is required");
        const Resource* res = nullptr;
        for (const auto& r : state_.resources)
          if (r.id == req.resource_id()) res = &r;
        // Decided before the paging fields are checked, so an unknown resource gives not_found
        // even when the cursor is bad as well.
        if (!res) return notFound("resource not found");
        auto spec = pageSpec(req.limit(), req.cursor(), req.order());
        if (auto* err = std::get_if<ConnectError>(&spec)) return *err;
        auto [items, next] =
            page(res->containers, std::get<PageSpec>(spec), [](const EcsContainer& c) { return c.containerName; });
        v1::ListECSContainersResponse out;
        for (const auto* c : items) {
          auto* m = out.add_containers();
          m->set_id(c->id);
          m->set_resource_id(res->id);
          m->set_cluster_arn(c->clusterArn);
          m->set_service_name(c->serviceName);
          m->set_task_arn(c->taskArn);
          m->set_container_arn(c->containerArn);
          m->set_container_name(c->containerName);
          m->set_runtime_id(c->runtimeId);
        }
        out.mutable_metadata()->set_next_cursor(next);
        return out;
      });

  add<v1::ListConnectorS3AccessRequest, v1::ListConnectorS3AccessResponse>(
      "ResourceService", "ListConnectorS3Access", true,
      [this](const v1::ListConnectorS3AccessRequest& req,
             const User*) -> std::variant<v1::ListConnectorS3AccessResponse, ConnectError> {
        if (req.s3_bucket_name().empty()) return invalid("s3_bucket_name is required");
        v1::ListConnectorS3AccessResponse out;
        // An entry for bucket "*" applies to every bucket and is listed beside the exact matches.
        // If nothing matches, the answer is an empty list, not an error.
        for (const auto& a : state_.s3Accesses)
          if (a.bucket == req.s3_bucket_name() || a.bucket == "*") fillS3(out.add_s3_connector_accesses(), a);
        return out;
      });

  add<v1::ListConnectorS3AccessForAccountRequest, v1::ListConnectorS3AccessForAccountResponse>(
      "ResourceService", "ListConnectorS3AccessForAccount", true,
      [this](const v1::ListConnectorS3AccessForAccountRequest& req,
             const User*) -> std::variant<v1::ListConnectorS3AccessForAccountResponse, ConnectError> {
        v1::ListConnectorS3AccessForAccountResponse out;
        switch (req.account_case()) {
          case v1::ListConnectorS3AccessForAccountRequest::kAwsAccountId:
            // Entries without an account id are passed over, so a request with an empty id does
            // not match them. The name branch below treats empty names the same way.
            for (const auto& a : state_.s3Accesses)
              if (!a.accountId.empty() && a.accountId == req.aws_account_id()) fillS3(out.add_s3_connector_accesses(), a);
            return out;
          case v1::ListConnectorS3AccessForAccountRequest::kAwsAccountName:
            for (const auto& a : state_.s3Accesses)
              if (!a.accountName.empty() && a.accountName == req.aws_account_name())
                fillS3(out.add_s3_connector_accesses(), a);
            return out;
          // Reached when the request sets neither field; the two are alternatives, so at most one
          // can be set.
          default:
            return invalid("aws_account_id or aws_account_name is required");
        }
      });
}

}  // namespace ombrix::devplane
