// Round trips per second and bytes per second of large documents, straight to the fake
// Connector or through the MongoDB sidecar. Three parts, each its own process, so that
// bench/mongodb/run.sh can measure each load run on its own while the servers stay up, and the
// sidecar's own CPU time apart from the fake's:
//   ombrix-bench-mongodb serve [--doc-kib K] [--docs N]
//       the fake Connector with the data loaded; prints "direct HOST:PORT", then serves until
//       SIGTERM
//   ombrix-bench-mongodb sidecar --address HOST:PORT
//       the sidecar in front of that fake Connector; prints "proxy HOST:PORT", then serves
//       until SIGTERM
//   ombrix-bench-mongodb load --path direct|proxy --address HOST:PORT
//       [--phase round-trip|upload|download] [--clients N] [--seconds S] [--doc-kib K]
//       prints "transactions N" and "figure F": operations per second for round trips, MiB
//       per second for uploads and downloads, over all clients
// Every run is bounded by time; nothing leaves the loopback interface.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "auth/keys.h"
#include "core/log.h"
#include "core/signals.h"
#include "mongodb/fake_mongo.h"
#include "sidecars/mongodb/server.h"
#include "mongodb/wire_client.h"
#include "sidecars/mongodb/codec/op_msg.h"

using namespace ombrix;
using namespace ombrix::sidecars::mongodb;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ombrix-bench-mongodb: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().text());
  return std::move(*r);
}

// A document filled in by fill.
template <class F>
Bytes build(F fill) {
  DocBuilder d;
  fill(d.get());
  return d.bytes();
}

Bytes opMsg(const Bytes& body) {
  codec::OpMsg m;
  m.reqID = 1;
  m.Sections.push_back(std::make_unique<codec::OpMsgSectionSingle>(body));
  return m.Encode();
}

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret";

std::string payloadOf(std::size_t docKiB) {
  std::string payload(docKiB * 1024, 'x');
  for (std::size_t i = 0; i < payload.size(); i += 977) payload[i] = static_cast<char>('a' + i % 26);
  return payload;
}

Bytes insertOne(const char* collection, int id, const char* field, const std::string& value) {
  return build([&](bson_t* d) {
    bson_t arr, doc;
    bson_append_utf8(d, "insert", -1, collection, -1);
    bson_append_array_begin(d, "documents", -1, &arr);
    bson_append_document_begin(&arr, "0", -1, &doc);
    bson_append_int32(&doc, "_id", -1, id);
    bson_append_utf8(&doc, field, -1, value.data(), static_cast<int>(value.size()));
    bson_append_document_end(&arr, &doc);
    bson_append_array_end(d, &arr);
    bson_append_utf8(d, "$db", -1, "bench", -1);
  });
}

std::unique_ptr<testing::WireClient> signedIn(const std::string& address, bool direct) {
  auto c = must(testing::WireClient::Connect(address), "connect");
  must(c->Handshake(testing::WireClient::HelloDocument("ombrix-bench")), "handshake");
  if (direct)
    if (auto st = c->Authenticate(kUser, kPassword); !st) die("login: " + st.error().text());
  return c;
}

// Data: one small document for round trips, `docs` large ones to read back.
int serve(std::size_t docKiB, std::size_t docs) {
  testing::FakeMongoOptions options;
  options.user = kUser;
  options.password = kPassword;
  options.mode = testing::AuthMode::Explicit;
  options.maxStoredDocuments = 64;  // keeps the upload phase's memory bounded
  signals::catchTermination();
  auto fake = must(testing::FakeMongo::Start("127.0.0.1:0", options), "fake Connector");

  auto loader = signedIn(fake->Address(), true);
  must(loader->Command(insertOne("small", 1, "name", "ada")), "insert small");
  std::string payload = payloadOf(docKiB);
  for (std::size_t i = 0; i < docs; ++i)
    must(loader->Command(insertOne("large", static_cast<int>(i), "data", payload)), "insert large");
  loader.reset();

  std::printf("direct %s\n", fake->Address().c_str());
  std::fflush(stdout);
  signals::waitTermination();
  fake->Stop();
  return 0;
}

int sidecar(const std::string& remote) {
  auto authClient = std::make_shared<auth::Auth>("ombrix-bench", true);
  (void)authClient->SetSecret(auth::keys::DBUsername, kUser);
  (void)authClient->SetSecret(auth::keys::DBPassword, kPassword);
  ServerConfig config;
  config.remoteHostname = remote;
  config.linkedPortUseSmartRouting = true;
  config.resourceName = "bench";
  config.authClient = authClient;
  signals::catchTermination();
  auto proxy = must(Server::Listen("localhost:0", "tcp", config), "sidecar");
  std::printf("proxy 127.0.0.1:%d\n", proxy->Port());
  std::fflush(stdout);
  signals::waitTermination();
  (void)proxy->Stop();
  return 0;
}

int load(bool direct, const std::string& address, const std::string& phase, int clients, double seconds,
         std::size_t docKiB) {
  Bytes request;
  if (phase == "round-trip")
    request = opMsg(build([](bson_t* d) {
      bson_t filter;
      bson_append_utf8(d, "find", -1, "small", -1);
      bson_append_document_begin(d, "filter", -1, &filter);
      bson_append_int32(&filter, "_id", -1, 1);
      bson_append_document_end(d, &filter);
      bson_append_utf8(d, "$db", -1, "bench", -1);
    }));
  else if (phase == "upload")
    request = opMsg(insertOne("upload", 1, "data", payloadOf(docKiB)));
  else if (phase == "download")
    request = opMsg(build([](bson_t* d) {
      bson_append_utf8(d, "find", -1, "large", -1);
      bson_append_utf8(d, "$db", -1, "bench", -1);
    }));
  else
    die("unknown phase " + phase);

  // Every client is signed in before the clock starts.
  std::vector<std::unique_ptr<testing::WireClient>> conns;
  for (int i = 0; i < clients; ++i) conns.push_back(signedIn(address, direct));
  std::atomic<std::size_t> ops = 0, bytes = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  {
    std::vector<std::jthread> threads;
    for (auto& c : conns)
      threads.emplace_back([&, conn = c.get()] {
        std::size_t n = 0, b = 0;
        while (Clock::now() < end) {
          if (auto st = conn->SendRaw(request); !st) die("send: " + st.error().text());
          auto reply = conn->Read();
          if (!reply) die("read: " + reply.error().text());
          ++n;
          b += phase == "download" ? reply->Wm.size() : request.size();
        }
        ops += n;
        bytes += b;
      });
  }
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  double figure = phase == "round-trip" ? ops / took : bytes / took / (1024.0 * 1024.0);
  std::printf("transactions %zu\nfigure %.1f\n", ops.load(), figure);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: ombrix-bench-mongodb serve | sidecar --address HOST:PORT | load --path direct|proxy --address HOST:PORT ...";
  if (argc < 2) die(usage);
  std::string mode = argv[1], path, address, phase = "round-trip";
  double seconds = 3;
  int clients = 1;
  std::size_t docKiB = 1024, docs = 8;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--path") path = argv[i + 1];
    else if (flag == "--address") address = argv[i + 1];
    else if (flag == "--phase") phase = argv[i + 1];
    else if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (flag == "--clients") clients = std::atoi(argv[i + 1]);
    else if (flag == "--doc-kib") docKiB = std::strtoul(argv[i + 1], nullptr, 10);
    else if (flag == "--docs") docs = std::strtoul(argv[i + 1], nullptr, 10);
    else die("unknown flag " + flag);
  }
  if (seconds <= 0 || seconds > 60 || clients < 1 || clients > 64 || docKiB < 1 || docKiB * docs > 15 * 1024)
    die("out of bounds: --seconds (0,60], --clients 1..64, --doc-kib x --docs <= 15 MiB");
  ombrix::log::setLevel(ombrix::log::Level::Warn);
  if (mode == "serve") return serve(docKiB, docs);
  if (mode == "sidecar" && !address.empty()) return sidecar(address);
  if (mode == "load" && (path == "direct" || path == "proxy") && !address.empty())
    return load(path == "direct", address, phase, clients, seconds, docKiB);
  die(usage);
}
