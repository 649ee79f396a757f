// Round trips per second and bytes per second of large documents, straight to the fake
// Connector and through the MongoDB sidecar, in one run; prints proxy/direct ratios.
// Round trips are also measured with --clients concurrent clients; each phase also reports
// the CPU time and context switches per operation of the whole benchmark process.
//   ombrix-bench-mongodb [--seconds S] [--rounds N] [--doc-kib K] [--docs N] [--clients N]
// Every phase is bounded by time; nothing leaves the loopback interface.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "auth/keys.h"
#include "core/log.h"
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

struct Rate {
  double perSecond = 0;  // operations
  double bytesPerSecond = 0;
  double cpuMicrosPerOp = 0;
  double switchesPerOp = 0;
};

// CPU time and context switches of this process so far: clients, Connector and sidecar all
// run in it, so on a busy shared machine this is what one path costs, free of other programs.
struct Usage {
  double cpuMicros = 0;
  double switches = 0;
};
Usage usage() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return {micros(u.ru_utime) + micros(u.ru_stime), static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

// Each client sends request and reads one reply until the time is up, all at once; counts
// request and reply bytes.
Rate measure(const std::vector<testing::WireClient*>& clients, const Bytes& request, double seconds, bool countReply) {
  std::atomic<std::size_t> ops = 0, bytes = 0;
  Usage before = usage();
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (auto* c : clients)
    threads.emplace_back([&, c] {
      std::size_t n = 0, b = 0;
      while (Clock::now() < end) {
        if (auto st = c->SendRaw(request); !st) die("send: " + st.error().text());
        auto reply = c->Read();
        if (!reply) die("read: " + reply.error().text());
        ++n;
        b += countReply ? reply->Wm.size() : request.size();
      }
      ops += n;
      bytes += b;
    });
  for (auto& t : threads) t.join();
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  Usage after = usage();
  double n = ops > 0 ? static_cast<double>(ops) : 1;
  return {ops / took, bytes / took, (after.cpuMicros - before.cpuMicros) / n, (after.switches - before.switches) / n};
}

std::string human(double bytesPerSecond) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.5;
  int rounds = 3;
  std::size_t docKiB = 1024, docs = 8, clients = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--doc-kib") docKiB = std::strtoul(argv[i + 1], nullptr, 10);
    else if (flag == "--docs") docs = std::strtoul(argv[i + 1], nullptr, 10);
    else if (flag == "--clients") clients = std::strtoul(argv[i + 1], nullptr, 10);
    else die("unknown flag " + flag);
  }
  if (seconds <= 0 || seconds > 30 || rounds < 1 || rounds > 10 || docKiB < 1 || docKiB * docs > 15 * 1024 ||
      clients < 1 || clients > 64)
    die("out of bounds: --seconds (0,30], --rounds 1..10, --doc-kib x --docs <= 15 MiB, --clients 1..64");
  ombrix::log::setLevel(ombrix::log::Level::Warn);

  testing::FakeMongoOptions options;
  options.user = "alice";
  options.password = "s3cret";
  options.mode = testing::AuthMode::Explicit;
  options.maxStoredDocuments = 64;  // keeps the upload phase's memory bounded
  auto fake = must(testing::FakeMongo::Start("127.0.0.1:0", options), "fake Connector");

  auto authClient = std::make_shared<auth::Auth>("ombrix-bench", true);
  (void)authClient->SetSecret(auth::keys::DBUsername, "alice");
  (void)authClient->SetSecret(auth::keys::DBPassword, "s3cret");
  ServerConfig config;
  config.remoteHostname = fake->Address();
  config.linkedPortUseSmartRouting = true;
  config.resourceName = "bench";
  config.authClient = authClient;
  auto proxy = must(Server::Listen("localhost:0", "tcp", config), "sidecar");

  Bytes hello = testing::WireClient::HelloDocument("ombrix-bench");
  auto direct = must(testing::WireClient::Connect(fake->Address()), "connect direct");
  must(direct->Handshake(hello), "direct handshake");
  if (auto st = direct->Authenticate("alice", "s3cret"); !st) die("direct login: " + st.error().text());
  auto proxied = must(testing::WireClient::Connect("127.0.0.1:" + std::to_string(proxy->Port())), "connect proxy");
  must(proxied->Handshake(hello), "proxied handshake");
  // The concurrent clients: the first of each path and clients-1 more.
  std::vector<std::unique_ptr<testing::WireClient>> more;
  std::vector<testing::WireClient*> directs{direct.get()}, proxieds{proxied.get()};
  for (std::size_t i = 1; i < clients; ++i) {
    more.push_back(must(testing::WireClient::Connect(fake->Address()), "connect direct"));
    must(more.back()->Handshake(hello), "direct handshake");
    if (auto st = more.back()->Authenticate("alice", "s3cret"); !st) die("direct login: " + st.error().text());
    directs.push_back(more.back().get());
    more.push_back(must(testing::WireClient::Connect("127.0.0.1:" + std::to_string(proxy->Port())), "connect proxy"));
    must(more.back()->Handshake(hello), "proxied handshake");
    proxieds.push_back(more.back().get());
  }

  // Data: one small document for round trips, `docs` large ones to read back.
  std::string payload(docKiB * 1024, 'x');
  for (std::size_t i = 0; i < payload.size(); i += 977) payload[i] = static_cast<char>('a' + i % 26);
  must(direct->Command(build([](bson_t* d) {
         bson_t arr, doc;
         bson_append_utf8(d, "insert", -1, "small", -1);
         bson_append_array_begin(d, "documents", -1, &arr);
         bson_append_document_begin(&arr, "0", -1, &doc);
         bson_append_int32(&doc, "_id", -1, 1);
         bson_append_utf8(&doc, "name", -1, "ada", -1);
         bson_append_document_end(&arr, &doc);
         bson_append_array_end(d, &arr);
         bson_append_utf8(d, "$db", -1, "bench", -1);
       })),
       "insert small");
  auto insertLarge = [&](const char* collection, int id) {
    return build([&](bson_t* d) {
      bson_t arr, doc;
      bson_append_utf8(d, "insert", -1, collection, -1);
      bson_append_array_begin(d, "documents", -1, &arr);
      bson_append_document_begin(&arr, "0", -1, &doc);
      bson_append_int32(&doc, "_id", -1, id);
      bson_append_utf8(&doc, "data", -1, payload.data(), static_cast<int>(payload.size()));
      bson_append_document_end(&arr, &doc);
      bson_append_array_end(d, &arr);
      bson_append_utf8(d, "$db", -1, "bench", -1);
    });
  };
  for (std::size_t i = 0; i < docs; ++i) must(direct->Command(insertLarge("large", static_cast<int>(i))), "insert large");

  const Bytes roundTrip = opMsg(build([](bson_t* d) {
    bson_t filter;
    bson_append_utf8(d, "find", -1, "small", -1);
    bson_append_document_begin(d, "filter", -1, &filter);
    bson_append_int32(&filter, "_id", -1, 1);
    bson_append_document_end(d, &filter);
    bson_append_utf8(d, "$db", -1, "bench", -1);
  }));
  const Bytes upload = opMsg(insertLarge("upload", 1));
  const Bytes download = opMsg(build([](bson_t* d) {
    bson_append_utf8(d, "find", -1, "large", -1);
    bson_append_utf8(d, "$db", -1, "bench", -1);
  }));

  struct Phase {
    const char* name;
    const Bytes& request;
    bool countReply;
    bool bytes;  // report bytes per second rather than operations
    bool concurrent;  // all clients at once
    Rate bestDirect, bestProxy;
  };
  std::string concurrentName = "round trips, " + std::to_string(clients) + " clients";
  Phase phases[] = {
      {"round trips (find one small document)", roundTrip, true, false, false, {}, {}},
      {concurrentName.c_str(), roundTrip, true, false, true, {}, {}},
      {"upload (insert one large document)", upload, false, true, false, {}, {}},
      {"download (find all large documents)", download, true, true, false, {}, {}},
  };
  // Alternating rounds, best of each, so a burst of noise hurts neither side alone.
  for (auto& p : phases) {
    for (int r = 0; r < rounds; ++r) {
      Rate d = measure(p.concurrent ? directs : std::vector{direct.get()}, p.request, seconds, p.countReply);
      Rate x = measure(p.concurrent ? proxieds : std::vector{proxied.get()}, p.request, seconds, p.countReply);
      if (d.perSecond > p.bestDirect.perSecond) p.bestDirect = d;
      if (x.perSecond > p.bestProxy.perSecond) p.bestProxy = x;
    }
  }

  std::printf("MongoDB sidecar vs direct (document %zu KiB, %zu read back per find, %d x %.1f s rounds)\n", docKiB,
              docs, rounds, seconds);
  std::printf("%-40s %16s %16s %8s %24s %24s\n", "phase", "direct", "proxy", "ratio", "CPU µs/op direct/proxy",
              "switches/op direct/proxy");
  bool allMet = true;
  // One row per phase for the table of `./run bench`.
  std::FILE* results = std::getenv("BENCH_RESULTS") ? std::fopen(std::getenv("BENCH_RESULTS"), "a") : nullptr;
  for (auto& p : phases) {
    double ratio = p.bestProxy.perSecond / p.bestDirect.perSecond;
    allMet = allMet && ratio >= 0.85;
    char d[32], x[32];
    if (p.bytes) {
      std::snprintf(d, sizeof d, "%s", human(p.bestDirect.bytesPerSecond).c_str());
      std::snprintf(x, sizeof x, "%s", human(p.bestProxy.bytesPerSecond).c_str());
    } else {
      std::snprintf(d, sizeof d, "%.0f rt/s", p.bestDirect.perSecond);
      std::snprintf(x, sizeof x, "%.0f rt/s", p.bestProxy.perSecond);
    }
    std::printf("%-40s %16s %16s %8.2f %12.1f /%10.1f %12.2f /%10.2f\n", p.name, d, x, ratio,
                p.bestDirect.cpuMicrosPerOp, p.bestProxy.cpuMicrosPerOp, p.bestDirect.switchesPerOp,
                p.bestProxy.switchesPerOp);
    if (results) {
      double mib = 1024.0 * 1024.0;
      if (p.bytes)
        std::fprintf(results, "mongodb\t%s\tMiB/s\thigher\t%.1f\t%.1f\t-\t-\n", p.name, p.bestProxy.bytesPerSecond / mib,
                     p.bestDirect.bytesPerSecond / mib);
      else {
        std::fprintf(results, "mongodb\t%s\trt/s\thigher\t%.0f\t%.0f\t-\t-\n", p.name, p.bestProxy.perSecond,
                     p.bestDirect.perSecond);
        std::fprintf(results, "mongodb\tCPU per op, %s\tµs\tlower\t%.1f\t%.1f\t-\t-\n", p.name,
                     p.bestProxy.cpuMicrosPerOp, p.bestDirect.cpuMicrosPerOp);
      }
    }
  }
  if (results) std::fclose(results);
  std::printf("target ratio >= 0.85: %s\n", allMet ? "met" : "not met");
  // The sidecar stops first so its session ends as a stop, not as a client that went away.
  (void)proxy->Stop();
  direct.reset();
  proxied.reset();
  more.clear();
  fake->Stop();
  return 0;
}
