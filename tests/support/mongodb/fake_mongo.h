#pragma once
// A stand-in for the MongoDB Connector in tests and benchmarks: it speaks the wire
// protocol for real, checks SCRAM against one stored user and keeps an in-memory store
// for hello, ping, insert and find. Its ways of answering the speculative login cover
// the Connector behaviours the proxy must handle, good and bad.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "sidecars/common/tcp_server.h"
#include "sidecars/mongodb/codec/bytes.h"

namespace ombrix::sidecars::mongodb::testing {

enum class AuthMode {
  Speculative,     // answers the login offered in the handshake
  Explicit,        // ignores it and lists its mechanism, so the client must start
  NoPayload,       // neither: the handshake reply carries nothing to log in with
  BadServerFirst,  // answers the offered login with a malformed server-first-message
};
// "speculative", "explicit", "no-payload", "bad-server-first".
Result<AuthMode> authModeFromName(std::string_view name);

struct FakeMongoOptions {
  std::string user;
  std::string password;
  std::string mechanism = "SCRAM-SHA-1";
  AuthMode mode = AuthMode::Speculative;
  int iterations = 10000;
  std::size_t maxStoredDocuments = 0;  // per collection, oldest dropped first; 0 keeps all
  // Called from session threads with one line about what happened (no secrets).
  std::function<void(const std::string&)> onEvent;
};

// What one client connection did.
struct SessionRecord {
  std::string applicationName;        // from the handshake's client.application.name
  std::vector<std::string> commands;  // every command in order, the handshake's included
  bool authenticated = false;
};

class FakeMongo {
 public:
  static Result<std::unique_ptr<FakeMongo>> Start(const std::string& listenAddress, FakeMongoOptions options);
  ~FakeMongo();
  void Stop();
  int Port() const { return listener_->port(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }

  std::vector<SessionRecord> Sessions() const;
  // Documents stored under "db.collection".
  std::vector<codec::Bytes> Documents(const std::string& ns) const;

 private:
  struct Session;
  explicit FakeMongo(FakeMongoOptions options);
  void serve(std::shared_ptr<Stream> conn);
  codec::Bytes command(Session& s, std::string_view db, codec::ByteView body,
                      const std::vector<codec::Bytes>& sequenceDocs);
  codec::Bytes hello(Session& s, codec::ByteView body, std::string_view name);
  codec::Bytes saslStart(Session& s, codec::ByteView startDoc, bool explicitStart);
  void markAuthenticated(Session& s);
  codec::Bytes saslContinue(Session& s, codec::ByteView body);
  codec::Bytes insert(std::string_view db, codec::ByteView body, const std::vector<codec::Bytes>& sequenceDocs);
  codec::Bytes find(std::string_view db, codec::ByteView body);
  void event(const std::string& line);

  FakeMongoOptions options_;
  std::string salt_;
  std::unique_ptr<TcpServer> listener_;
  mutable std::mutex mu_;
  std::vector<SessionRecord> sessions_;
  std::map<std::string, std::deque<codec::Bytes>> collections_;
};

}  // namespace ombrix::sidecars::mongodb::testing
