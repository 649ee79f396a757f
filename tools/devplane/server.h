#pragma once
// The development control plane: the control-plane RPC services over the Connect protocol on
// a loopback port, and optionally the web app's sign-in page over HTTPS. Used in-process by
// tests (scripted answers, request records, a settable clock) and by the ombrix-devplane program.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "core/error.h"
#include "devplane/http_server.h"
#include "devplane/sign_in_sessions.h"
#include "devplane/state.h"

namespace ombrix::devplane {

struct ServerOptions {
  std::string listen = "127.0.0.1:0";  // the API; loopback only
  std::string webListen;               // the sign-in page over HTTPS; empty: not served
  bool autoApprove = false;            // StartAuth sessions are approved at once
  std::string certDir;                 // where cert.pem/key.pem go; empty: kept in memory
};

// Replaces the server's answer to a method. Without status, the server answers as usual
// after the delay.
struct ScriptedAnswer {
  std::optional<int> status;
  std::string body;
  std::string contentType = "application/proto";
  HeaderList headers;
  std::chrono::milliseconds delay{0};
  int times = 0;  // how many calls it answers; 0: every call until cleared

  static ScriptedAnswer message(const google::protobuf::MessageLite& response);
  // A Connect error with the HTTP status of its code.
  static ScriptedAnswer error(const std::string& code, const std::string& message);
  static ScriptedAnswer httpStatus(int status, std::string body = {}, std::string contentType = "text/plain");
  static ScriptedAnswer delayOnly(std::chrono::milliseconds delay);
  ScriptedAnswer& after(std::chrono::milliseconds d) { delay = d; return *this; }
  ScriptedAnswer& only(int n) { times = n; return *this; }
};

struct RecordedRequest {
  std::string httpMethod;  // "POST"
  std::string path;        // "/desktop.api.v1.AuthService/StartAuth"
  std::string service;     // "AuthService" (empty when the path is not an RPC path)
  std::string method;      // "StartAuth"
  HeaderList headers;
  std::string body;         // raw bytes
  std::string decodedJson;  // the request message as JSON with proto field names; empty if undecodable
  std::string decodedText;  // the same in protobuf text format
  int status = 0;           // HTTP status of the answer (0 while in progress)
  std::string header(std::string_view name) const { return findHeader(headers, name); }
};

class Server {
 public:
  static Result<std::unique_ptr<Server>> Start(ServerOptions options, State state = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Closes the listeners and every connection; scripted delays end at once.
  void Stop();

  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  std::uint16_t port() const;
  std::string webUrl() const;  // "https://localhost:PORT"; empty without the sign-in page
  std::uint16_t webPort() const;
  std::string certPem() const;   // the sign-in page's self-signed certificate
  std::string certPath() const;  // its file under certDir; empty when kept in memory

  // State.
  State state() const;
  void setState(State state);
  Status loadStateYaml(std::string_view yaml);
  void update(const std::function<void(State&)>& change);
  // A fresh token for a user of the state, accepted until expiresAt.
  std::string issueToken(const std::string& userId, TimePoint expiresAt = TimePoint::max());

  // Scripts. method: "Service/Method", "desktop.api.v1.Service/Method" or the full path.
  // Answers queue up per method; one with times == 0 stays until cleared.
  void script(std::string_view method, ScriptedAnswer answer);
  void clearScript(std::string_view method);
  void clearScripts();

  // Records, oldest first.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(std::string_view method) const;
  void clearRequests();
  // Blocks until `count` requests to method have been answered, or the timeout passes.
  bool waitForRequests(std::string_view method, std::size_t count, std::chrono::milliseconds timeout) const;

  // Sign-in sessions, by session id or code; empty userId: the default user.
  Status approve(std::string_view idOrCode, const std::string& userId = {});
  Status deny(std::string_view idOrCode);
  std::optional<SignInSession> session(std::string_view idOrCode) const;
  void setAutoApprove(bool on);

  // The server's clock (token expiry, sign-in sessions, issued expiries).
  TimePoint now() const;
  void setTime(TimePoint t);
  void advanceTime(std::chrono::seconds d);
  void useRealTime();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix::devplane
