// ombrix-fault-http-service PORT CERT KEY: the stand-in Connector of the HTTP sidecar tests, over
// TLS on 127.0.0.1:PORT, as a process a test can kill. Prints "ready" once listening and
// "seen <target>" for each request it receives.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "http/test_backend.h"

namespace {
volatile sig_atomic_t gStop = 0;
void onTerm(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT CERT KEY\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTERM, onTerm);
  try {
    ombrix::sidecars::http::testing::Backend backend(argv[2], argv[3], std::string("127.0.0.1:") + argv[1]);
    std::printf("ready\n");
    std::fflush(stdout);
    std::size_t reported = 0;
    while (!gStop) {
      auto seen = backend.requests();
      for (; reported < seen.size(); ++reported) std::printf("seen %s\n", seen[reported].target.c_str());
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
