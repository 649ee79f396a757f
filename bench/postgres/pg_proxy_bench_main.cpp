// A PostgreSQL sidecar on its own, for benchmarks: serves until SIGTERM or SIGINT.
//   ombrix-pg-proxy-bench --listen localhost:6432 --remote localhost:6543 [--tls VALUE]
//       [--resource pg1] [--debug VALUE] --db-user USER --db-password-file FILE [--log-level info]
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "auth/auth.h"
#include "core/log.h"
#include "core/signals.h"
#include "device/secret_roles.h"
#include "sidecars/postgres/server.h"

namespace {

// A throwaway device-trust key, so the verify mode signs as it does in the agent.
std::string newDeviceKeyPem() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);  // SEC 1
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ombrix;
  std::map<std::string, std::string> args{{"--tls", ""}, {"--resource", "pg1"}, {"--debug", ""}, {"--log-level", "info"}};
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* required : {"--listen", "--remote", "--db-user", "--db-password-file"})
    if (!args.contains(required)) {
      std::cerr << "missing " << required << "\n";
      return 2;
    }
  log::setLevel(log::levelFromName(args["--log-level"]));
  std::ifstream pwFile(args["--db-password-file"]);
  std::string password;
  std::getline(pwFile, password);

  auto store = std::make_shared<auth::Auth>("ombrix-bench", true);
  (void)store->SetSecret("db_username", args["--db-user"]);
  (void)store->SetSecret("db_password", password);
  (void)store->SetSecret("device_trust_private_key", newDeviceKeyPem());
  auto roles = std::make_shared<device::SecretStoreRoles<auth::Auth>>(store);
  auto deviceClient = std::make_shared<device::DeviceTrustClient>(nullptr, roles, roles);

  signals::catchTermination();
  auto server = sidecars::postgres::NewServer({.listenAddress = args["--listen"], .network = "tcp", .remoteHost = args["--remote"], .tlsConfig = args["--tls"], .debugConfig = args["--debug"], .smartRouting = true, .resourceName = args["--resource"]}, {.auth = store, .deviceInfo = deviceClient});
  if (!server) {
    std::cerr << server.error().text() << "\n";
    return 1;
  }
  std::cerr << "listening on " << args["--listen"] << "\n";
  signals::waitTermination();
  (void)(*server)->Stop();
  return 0;
}
