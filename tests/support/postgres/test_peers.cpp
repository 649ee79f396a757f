/*
 * Plays both neighbours of a PostgreSQL proxy: the server it connects to and the client that
 * connects to it. On the server side acceptStartup reads the opening messages, then a Backend goes
 * through authenticate, sendReady and serveQueries in that order. On the client side Dial, Login
 * and QueryOne follow one another over one Frontend. Protocol steps report failure through Status
 * or Result, so a handler can stop at the first broken one.
 */
#include "postgres/test_peers.h"

#include "core/base64.h"
#include "core/sigpipe_guard.h"
#include "sidecars/postgres/md5_password.h"

namespace ombrix::sidecars::postgres::testing {

using namespace codec;

// The empty user has to equal the name in the client's "n=" attribute, because ServerFirstMessage
// compares the two exactly. With salt and nonce fixed, only the client's nonce changes the
// server's first message from run to run.
Result<ScramServer> scramServer(const std::string& password) {
  return ScramServer::New("SCRAM-SHA-256", "", password, "pepper-salt", 4096, "srvnonce123");
}

namespace {

// Returns a failure whether or not the error message could be sent, since the login is lost either
// way.
Status authFailed(Backend& b, const std::string& user) {
  ErrorResponse e;
  e.Fields = {{'S', "FATAL"}, {'V', "FATAL"}, {'C', "28P01"}, {'M', "password authentication failed for user \"" + user + "\""}};
  (void)b.Send(e);
  return fail("authentication failed");
}

// Takes one message off the connection and accepts only type T; another type is consumed too and
// named in the error.
template <class T>
Result<T> expect(Backend& b) {
  auto m = b.Receive();
  if (!m) return fail(m.error());
  if (auto* x = std::get_if<T>(&*m)) return *x;
  return fail(std::string("unexpected ") + std::string(messageName(*m)));
}

}  // namespace

Status authenticate(Backend& b, AuthMethod method, const std::string& user, const std::string& password) {
  switch (method) {
    case AuthMethod::Trust:
      break;
    case AuthMethod::Cleartext: {
      if (auto st = b.Send(AuthenticationCleartextPassword{}); !st) return st;
      // Password and SASL answers share one type byte on the wire, so the decoder has to know the
      // method before the next Receive. The same holds for each SetAuthType below.
      b.SetAuthType(kAuthCleartextPassword);
      auto p = expect<PasswordMessage>(b);
      if (!p) return fail(p.error());
      if (p->Password != password) return authFailed(b, user);
      break;
    }
    case AuthMethod::MD5: {
      AuthenticationMD5Password req{{9, 8, 7, 6}};
      if (auto st = b.Send(req); !st) return st;
      b.SetAuthType(kAuthMD5Password);
      auto p = expect<PasswordMessage>(b);
      if (!p) return fail(p.error());
      // The expected hash uses the salt just sent, so a proxy that hashes with another salt is
      // refused.
      if (p->Password != computeMD5Password(user, password, req.Salt)) return authFailed(b, user);
      break;
    }
    case AuthMethod::SCRAM: {
      auto scram = scramServer(password);
      if (!scram) return fail(scram.error());
      if (auto st = b.Send(AuthenticationSASL{{"SCRAM-SHA-256"}}); !st) return st;
      b.SetAuthType(kAuthSASL);
      auto init = expect<SASLInitialResponse>(b);
      if (!init) return fail(init.error());
      if (init->AuthMechanism != "SCRAM-SHA-256" || !init->Data) return fail("bad SASL start");
      auto first = scram->ServerFirstMessage(*init->Data);
      if (!first) return fail(first.error());
      if (auto st = b.Send(AuthenticationSASLContinue{*first}); !st) return st;
      b.SetAuthType(kAuthSASLContinue);
      auto resp = expect<SASLResponse>(b);
      if (!resp) return fail(resp.error());
      auto final = scram->ServerFinalMessage(resp->Data);
      // A malformed final message ends here as well, so the peer sees the same password error as
      // for a wrong proof.
      if (!final) return authFailed(b, user);
      if (auto st = b.Send(AuthenticationSASLFinal{*final}); !st) return st;
      break;
    }
  }
  // Reached only after the chosen method succeeded, or at once for Trust; each failure has
  // returned before this.
  return b.Send(AuthenticationOk{});
}

Status sendReady(Backend& b) {
  if (auto st = b.Send(ParameterStatus{"server_version", "15.0"}, false); !st) return st;
  // The explicit length 4 keeps the leading zero bytes; built from the bare literal, the string
  // would stop at the first one and be empty.
  if (auto st = b.Send(BackendKeyData{4242, std::string("\0\0\0\7", 4)}, false); !st) return st;
  return b.Send(ReadyForQuery{'I'});
}

Status serveQueries(Backend& b) {
  for (;;) {
    auto m = b.Receive();
    // A peer that closes without Terminate still counts as a normal end.
    if (!m) return isEOF(m.error()) ? Status{} : fail(m.error());
    if (std::holds_alternative<Terminate>(*m)) return {};
    auto* q = std::get_if<Query>(&*m);
    // Only simple queries are served, so a Parse or other extended-protocol message ends the
    // session with an error.
    if (!q) return fail(std::string("unexpected ") + std::string(messageName(*m)));
    RowDescription rd;
    rd.Fields = {{"echo", 0, 0, 25, -1, -1, 0}};
    (void)b.Send(rd, false);
    (void)b.Send(DataRow{{q->String}}, false);
    (void)b.Send(CommandComplete{"SELECT 1"}, false);
    if (auto st = b.Send(ReadyForQuery{'I'}); !st) return st;
  }
}

// The caller owns the returned context and has to free it.
SSL_CTX* serverTlsContext(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str());
  SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM);
  return ctx;
}

Result<StartupMessage> acceptStartup(const std::shared_ptr<Stream>& conn, SSL_CTX* tls, char sslAnswer) {
  for (;;) {
    // A new Backend for each round keeps decoder state from the plain-text round out of the
    // encrypted one.
    Backend b(conn);
    auto m = b.ReceiveStartupMessage();
    if (!m) return fail(m.error());
    if (std::holds_alternative<SSLRequest>(*m)) {
      if (auto st = conn->WriteAll(std::string(1, sslAnswer)); !st) return fail(st.error());
      if (sslAnswer == 'S') {
        if (auto st = conn->StartTlsServer(tls); !st) return fail(st.error());
      }
      // The client sends its startup message after either answer: over TLS following 'S', in plain
      // text following 'N'.
      continue;
    }
    if (auto* s = std::get_if<StartupMessage>(&*m)) return *s;
    return fail(std::string("unexpected ") + std::string(messageName(*m)));
  }
}

// Port 0 lets the system pick a free port, which address() then reports. If listening fails,
// server_ stays null, address() ends in ":0" and the destructor has nothing to stop.
FakeConnector::FakeConnector(Handler handler, std::string host) : host_(std::move(host)) {
  auto server = TcpServer::Listen(
      host_ + ":0", "tcp", [handler](std::shared_ptr<Stream> conn, Session&) {
        signals::SigpipeGuard sigpipeGuard;
        handler(std::move(conn));
      },
      "fake connector accept");
  if (server) server_ = std::move(*server);
}

FakeConnector::~FakeConnector() {
  if (server_) server_->Stop();
}

std::string FakeConnector::address() const { return host_ + ":" + std::to_string(server_ ? server_->port() : 0); }

Result<Client> Client::Dial(const std::string& address) {
  auto conn = Stream::Dial(address, std::chrono::seconds(5));
  if (!conn) return fail(conn.error());
  return Client(*conn);
}

// An ErrorResponse from the server is still a successful Result: it is the last message in the
// list, so callers tell a refused login from a good one by looking there.
Result<std::vector<BackendMessage>> Client::Login(const std::vector<std::pair<std::string, std::string>>& params,
                                                  bool sslFirst) {
  if (sslFirst) {
    if (auto st = f->Send(SSLRequest{}); !st) return fail(st.error());
    auto answer = f->ReceiveEncryptionAnswer();
    if (!answer) return fail(answer.error());
    // Only 'N' can go on, because this client has no TLS step to follow an 'S'.
    if (*answer != 'N') return fail("SSL answer was " + std::string(1, *answer));
  }
  StartupMessage s;
  s.Parameters = params;
  if (auto st = f->Send(s); !st) return fail(st.error());
  std::vector<BackendMessage> got;
  for (;;) {
    auto m = f->Receive();
    if (!m) return fail(m.error());
    got.push_back(*m);
    if (std::holds_alternative<ReadyForQuery>(*m) || std::holds_alternative<ErrorResponse>(*m)) return got;
  }
}

// Reads through to ReadyForQuery so that the next query does not meet leftovers of this one. With
// several rows the last non-null first column wins; no row, or only nulls, gives an empty string.
Result<std::string> Client::QueryOne(const std::string& sql) {
  if (auto st = f->Send(Query{sql}); !st) return fail(st.error());
  std::string value;
  for (;;) {
    auto m = f->Receive();
    if (!m) return fail(m.error());
    if (auto* row = std::get_if<DataRow>(&*m); row && !row->Values.empty() && row->Values[0]) value = *row->Values[0];
    if (auto* e = std::get_if<ErrorResponse>(&*m)) return fail(e->field('M') ? *e->field('M') : "error");
    if (std::holds_alternative<ReadyForQuery>(*m)) return value;
  }
}

// One thread can dial first and accept afterwards, because the kernel completes the TCP handshake
// for a listening socket and queues the connection until accept takes it.
std::pair<std::shared_ptr<Stream>, std::shared_ptr<AsyncStream>> loopbackPair(asio::io_context& loop) {
  asio::ip::tcp::acceptor listener(loop, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto ours = Stream::Dial("127.0.0.1:" + std::to_string(listener.local_endpoint().port()), std::chrono::seconds(5));
  asio::ip::tcp::socket theirs(loop);
  listener.accept(theirs);
  return {ours ? *ours : nullptr, std::make_shared<AsyncStream>(std::move(theirs))};
}

DeviceTrust::DeviceTrust(const std::string& dbUser, const std::string& dbPassword, bool withKey)
    : store(std::make_shared<auth::Auth>("ombrix-test", true)), key(device::testing::newECKey("P-256")) {
  (void)store->SetSecret("db_username", dbUser);
  (void)store->SetSecret("db_password", dbPassword);
  // Without withKey the key still exists for Verifies, but the store never receives it.
  if (withKey) (void)store->SetSecret("device_trust_private_key", device::testing::sec1Pem(key.get()));
  auto roles = std::make_shared<device::SecretStoreRoles<auth::Auth>>(store);
  client =
      std::make_shared<device::DeviceTrustClient>(nullptr, roles, roles, std::make_shared<device::testing::FakeFacts>());
}

// Exactly one colon is allowed, so "a:b" is split and "a:b:c" refused. The signature is checked
// over the base64 text as sent, not over the decoded JSON; text that does not decode becomes empty
// and fails the prefix test.
bool DeviceTrust::Verifies(std::string_view parameter) const {
  auto colon = parameter.find(':');
  if (colon == std::string_view::npos || parameter.find(':', colon + 1) != std::string_view::npos) return false;
  auto info = parameter.substr(0, colon);
  auto json = base64Decode(info).value_or("");
  return json.starts_with("{\"hardware\":") && device::testing::verifies(key.get(), info, parameter.substr(colon + 1));
}

}  // namespace ombrix::sidecars::postgres::testing
