// ombrix-devplane: the development control plane and its sign-in page on loopback.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>

#include "core/log.h"
#include "devplane/server.h"

namespace dp = ombrix::devplane;
namespace olog = ombrix::log;

// Starts the server, prints its addresses and then sleeps in sigwait until SIGINT or SIGTERM.
// Returns 1 when the state file, the temporary directory or the server start fails, and 0 after an
// orderly stop.
int main(int argc, char** argv) {
  CLI::App app{"Development control plane for ombrix: the control-plane API and the sign-in page, on loopback only."};
  std::string stateFile, listen = "127.0.0.1:8089", webListen = "127.0.0.1:3000", certDir;
  bool autoApprove = false, verbose = false;
  app.add_option("--state", stateFile, "YAML state file (see tools/devplane/example-state.yaml)");
  app.add_option("--listen", listen, "API address (loopback only; port 0 picks a free port)")->capture_default_str();
  app.add_option("--web-listen", webListen, "sign-in page address over HTTPS (loopback only; empty: off)")
      ->capture_default_str();
  app.add_flag("--auto-approve", autoApprove, "approve every sign-in session at once");
  app.add_option("--cert-dir", certDir, "where the sign-in page's cert.pem and key.pem are kept (default: a temp dir)");
  app.add_flag("-v,--verbose", verbose, "log every request");
  // A repeated option takes its last value instead of being a usage error. The process test relies
  // on this when it appends a second --listen.
  for (auto* opt : app.get_options()) opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI11_PARSE(app, argc, argv);

  if (const char* lvl = getenv("LOG_LEVEL")) olog::setLevel(olog::levelFromName(lvl));
  // Comes after LOG_LEVEL so that --verbose wins over it.
  if (verbose) olog::setLevel(olog::Level::Debug);

  dp::State state;
  if (!stateFile.empty()) {
    auto loaded = dp::loadStateFile(stateFile);
    if (!loaded) {
      std::fprintf(stderr, "ombrix-devplane: %s\n", loaded.error().text().c_str());
      return 1;
    }
    state = std::move(*loaded);
  } else {
    std::fprintf(stderr, "ombrix-devplane: no --state given: starting without users or resources\n");
  }

  bool tempCertDir = false;
  if (!webListen.empty() && certDir.empty()) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/ombrix-devplane-XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::perror("ombrix-devplane: mkdtemp");
      return 1;
    }
    certDir = tmpl;
    // Marks the directory as ours to delete on exit; one given with --cert-dir is left in place.
    tempCertDir = true;
  }

  // Signals are taken with sigwait below; block them before any thread starts.
  sigset_t signals;
  // New threads inherit the signal mask. With an unblocked one, a signal could reach a server
  // thread and end the process by its default action, skipping Stop and the cleanup.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  dp::ServerOptions options{listen, webListen, autoApprove, certDir};
  auto server = dp::Server::Start(options, std::move(state));
  if (!server) {
    std::fprintf(stderr, "ombrix-devplane: %s\n", server.error().text().c_str());
    if (tempCertDir) std::filesystem::remove_all(certDir);
    return 1;
  }
  std::printf("API listening on %s\n", (*server)->baseUrl().c_str());
  if (!webListen.empty()) {
    std::printf("Sign-in page listening on %s\n", (*server)->webUrl().c_str());
    std::printf("Certificate: %s\n", (*server)->certPath().c_str());
  }
  if (autoApprove) std::printf("Sign-in sessions are approved at once\n");
  // Output to a pipe is buffered in full, so without the flush a parent process waiting for the
  // addresses would not see them.
  std::fflush(stdout);

  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig == SIGHUP && !stateFile.empty()) {
      // Reload the state file; sign-in tokens already issued stay valid.
      auto loaded = dp::loadStateFile(stateFile);
      if (loaded) {
        (*server)->setState(std::move(*loaded));
        olog::info("Reloaded state", {{"file", stateFile}});
      } else {
        // The server keeps running on the state it had, so a broken edit of the file does no harm
        // to it.
        olog::error("Failed to reload state", loaded.error());
      }
      continue;
    }
    // Without a state file there is nothing to reload, and SIGHUP is ignored.
    if (sig == SIGHUP) continue;
    break;
  }
  (*server)->Stop();
  if (tempCertDir) std::filesystem::remove_all(certDir);
  return 0;
}
