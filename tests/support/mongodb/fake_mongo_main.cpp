// ombrix-fake-mongo: the test Connector as a program, for end-to-end tests and benchmarks.
//   ombrix-fake-mongo --user U --password P [--listen 127.0.0.1:0] [--mode speculative]
//                     [--iterations N] [--max-documents N]
// Prints "listening on HOST:PORT" once it accepts, then one line per event; stops on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "mongodb/fake_mongo.h"

using ombrix::sidecars::mongodb::testing::FakeMongo;
using ombrix::sidecars::mongodb::testing::FakeMongoOptions;

int main(int argc, char** argv) {
  FakeMongoOptions options;
  std::string listen = "127.0.0.1:0";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "missing value for " << arg << "\n";
      return 2;
    }
    std::string value = argv[++i];
    if (arg == "--listen") listen = value;
    else if (arg == "--user") options.user = value;
    else if (arg == "--password") options.password = value;
    else if (arg == "--mechanism") options.mechanism = value;
    else if (arg == "--iterations") options.iterations = std::atoi(value.c_str());
    else if (arg == "--max-documents") options.maxStoredDocuments = std::strtoul(value.c_str(), nullptr, 10);
    else if (arg == "--mode") {
      auto mode = ombrix::sidecars::mongodb::testing::authModeFromName(value);
      if (!mode) {
        std::cerr << mode.error().text() << "\n";
        return 2;
      }
      options.mode = *mode;
    } else {
      std::cerr << "unknown flag " << arg << "\n";
      return 2;
    }
  }
  if (options.user.empty()) {
    std::cerr << "--user is required\n";
    return 2;
  }
  std::mutex outMu;
  options.onEvent = [&](const std::string& line) {
    std::lock_guard lock(outMu);
    std::cout << line << std::endl;
  };

  // Blocked before any thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto fake = FakeMongo::Start(listen, options);
  if (!fake) {
    std::cerr << fake.error().text() << "\n";
    return 1;
  }
  {
    std::lock_guard lock(outMu);
    std::cout << "listening on " << (*fake)->Address() << std::endl;
  }
  int sig = 0;
  sigwait(&stopSignals, &sig);
  (*fake)->Stop();
  return 0;
}
