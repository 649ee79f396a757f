// Runs one MySQL sidecar until SIGTERM or SIGINT, for benchmarks and manual runs.
// Usage: ombrix_mysql_bench_server <listen host:port> <connector host:port> <tls config>
// The data-store login comes from OMBRIX_BENCH_DB_USER and OMBRIX_BENCH_DB_PASSWORD.
// Standard output: "key generation ms: N" (one session key made on the spot, for comparison),
// "listening", "certificate stock: N" (how many session certificates it makes ahead), then
// "keys ready: N" (0, then 1 once the sidecar's one key is found) and "certificates ready: N"
// as they change.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "auth/auth.h"
#include "core/log.h"
#include "core/signals.h"
#include "sidecars/mysql/certificate_stock.h"
#include "sidecars/mysql/self_signed_cert.h"
#include "sidecars/mysql/server.h"

using namespace ombrix;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <listen host:port> <connector host:port> <tls config>\n", argv[0]);
    return 2;
  }
  if (const char* level = std::getenv("LOG_LEVEL")) log::setLevel(log::levelFromName(level));
  signals::catchTermination();
  std::signal(SIGPIPE, SIG_IGN);  // as main does: a client that leaves mid-reply must not end the sidecar
  auto store = std::make_shared<auth::Auth>("ombrix-bench", true);
  const char* user = std::getenv("OMBRIX_BENCH_DB_USER");
  const char* password = std::getenv("OMBRIX_BENCH_DB_PASSWORD");
  (void)store->SetSecret(auth::keys::DBUsername, user ? user : "");
  (void)store->SetSecret(auth::keys::DBPassword, password ? password : "");
  auto t0 = std::chrono::steady_clock::now();
  if (auto cert = sidecars::mysql::GenerateSelfSignedCert(); !cert) {
    std::fprintf(stderr, "%s\n", cert.error().text().c_str());
    return 1;
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  std::printf("key generation ms: %lld\n", static_cast<long long>(took.count()));
  auto server = sidecars::mysql::NewServer({.listenAddress = argv[1], .network = "tcp", .remoteHost = argv[2], .tlsConfig = argv[3], .resourceName = "bench"}, {.auth = store});
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().text().c_str());
    return 1;
  }
  std::printf("listening\ncertificate stock: %zu\n", sidecars::mysql::kCertificateStock);
  std::fflush(stdout);
  auto& mysqlServer = static_cast<sidecars::mysql::Server&>(**server);
  std::jthread watch([&mysqlServer](std::stop_token stop) {
    auto report = [](const char* what, std::size_t now, std::size_t& last) {
      if (now == last) return;
      std::printf("%s ready: %zu\n", what, now);
      std::fflush(stdout);
      last = now;
    };
    std::size_t lastKeys = SIZE_MAX, lastCertificates = 0;  // the key's state is told from the start
    while (!stop.stop_requested()) {
      report("keys", mysqlServer.KeyReady() ? 1 : 0, lastKeys);
      report("certificates", mysqlServer.CertificatesReady(), lastCertificates);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  signals::waitTermination();
  (void)(*server)->Stop();
  return 0;
}
