#pragma once
// The control plane's behaviour behind the wire: one handler per RPC method over the state,
// the callers' identities, sign-in sessions and the keys it issues.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <google/protobuf/message.h>

#include "core/error.h"
#include "devplane/connect_error.h"
#include "devplane/dev_clock.h"
#include "devplane/http_server.h"
#include "devplane/sign_in_sessions.h"
#include "devplane/state.h"

namespace ombrix::devplane {

// A handler's answer: a response message or a Connect error.
using Answer = std::variant<std::unique_ptr<google::protobuf::Message>, ConnectError>;

struct MethodEntry {
  std::string service;  // "AuthService"
  std::string method;   // "StartAuth"
  bool requiresAuth = true;
  std::function<std::unique_ptr<google::protobuf::Message>()> newRequest;
  std::function<Answer(const google::protobuf::Message& request, const User* caller)> handle;
};

class ControlPlane {
 public:
  static constexpr const char* kPackage = "desktop.api.v1";
  // Resource and container pages: the size when the request gives none, and the most per page.
  static constexpr int kDefaultPageSize = 100;
  static constexpr int kMaxPageSize = 1000;

  ControlPlane(State state, DevClock& clock);
  // Generates the SSH key when the state has none.
  Status prepare();

  const MethodEntry* method(std::string_view service, std::string_view method) const;
  std::vector<const MethodEntry*> methods() const;

  // The user behind "X-Ombrix-Auth-Token" or "X-API-Key", or an "unauthenticated" error.
  std::variant<User, ConnectError> authenticate(const HeaderList& headers) const;
  Answer call(const MethodEntry& entry, const google::protobuf::Message& request, const User* caller);

  // Sign-in sessions, by session id or code. An empty userId signs in the default user.
  void setAutoApprove(bool on);
  Status approve(std::string_view idOrCode, const std::string& userId = {});
  Status deny(std::string_view idOrCode);
  std::optional<SignInSession> session(std::string_view idOrCode) const;

  State state() const;
  void setState(State state);
  void update(const std::function<void(State&)>& change);
  // A token accepted until expiresAt (kept across setState).
  std::string issueToken(const std::string& userId, TimePoint expiresAt);
  std::string defaultSignInUser() const;

 private:
  template <class Req, class Resp>
  void add(const char* service, const char* name, bool requiresAuth,
           std::function<std::variant<Resp, ConnectError>(const Req&, const User*)> f);
  void registerMethods();
  Status approveLocked(std::string_view idOrCode, const std::string& userId);

  DevClock& clock_;
  mutable std::mutex mu_;
  State state_;
  std::vector<Token> issuedTokens_;
  std::string generatedSshKey_;
  std::map<std::string, std::string> issuedDeviceKeys_;
  SignInSessions sessions_;
  bool autoApprove_ = false;
  std::map<std::string, MethodEntry, std::less<>> methods_;  // "Service/Method"
};

}  // namespace ombrix::devplane
