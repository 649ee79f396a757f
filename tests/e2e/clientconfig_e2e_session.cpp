/*
 * Runs a control plane and an agent as background programs in a temporary home, and runs commands
 * with an environment that points at both. The constructor waits until the control plane has
 * printed its two addresses, because every later environment is built from them. The agent is
 * started separately and counts as ready once its socket accepts a connection. On destruction the
 * agent goes before the control plane it talks to.
 */
#include "clientconfig_e2e_session.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>


namespace ombrix::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: only a hung program ever reaches it.
constexpr int kCommandTimeoutSeconds = 60;

// A real connection is tried because a socket file can outlive the program that made it.
bool socketAnswers(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte less than the field is copied into a zeroed struct, so the path stays terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

void writeScript(const fs::path& path, const std::string& body) {
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is made executable.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

}  // namespace

// A control plane that exits or stays silent for 30 seconds does not throw; it leaves api_ empty,
// which controlPlaneUp() reports.
ConfigSession::ConfigSession(const std::string& resourcesYaml, const std::string& orgId) {
  dir_ = home_.home() + "/e2e";
  bin_ = dir_ + "/bin";
  fs::create_directories(bin_);
  // Sign-in copies its code to the clipboard; nothing opens a browser for a headless agent.
  writeScript(fs::path(bin_) / "xclip", "/bin/cat > /dev/null\n");
  writeScript(fs::path(bin_) / "xdg-open", "exit 0\n");
  std::ofstream(dir_ + "/state.yaml") << R"(
users:
  - {id: usr-ann, org_id: )" << orgId << R"(, username: ann, email: ann@example.com, first_name: Ann, last_name: Example}
sign_in: {token_lifetime: 1h}
database_credentials: {username: ann, password: dev-password, hashed_password: hashed-dev-password, lifetime: 1h}
server_tls_config: insecure-skip-verify
resources:
)" << resourcesYaml;
  std::string out = dir_ + "/devplane.out";
  // Port 0 lets the system choose free ports, so the real ones have to be read from the output.
  devplane_ = std::make_unique<Background>(
      std::vector<std::string>{testing::buildDir() + "/ombrix-devplane", "--state", dir_ + "/state.yaml", "--listen",
                               "127.0.0.1:0", "--web-listen", "127.0.0.1:0", "--cert-dir", dir_, "--auto-approve"},
      home_.env(), out);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && devplane_->running()) {
    std::string text = testing::readFile(out);
    std::smatch m;
    // The newline in the pattern matters: a line caught half written could otherwise yield port 80
    // out of 8080.
    if (std::regex_search(text, m, std::regex("API listening on (http://127\\.0\\.0\\.1:[0-9]+)\n"))) api_ = m[1];
    if (std::regex_search(text, m, std::regex("Sign-in page listening on (https://localhost:[0-9]+)\n"))) web_ = m[1];
    if (!api_.empty() && !web_.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  // One address alone is not enough, so the session then counts as not up.
  if (web_.empty()) api_.clear();
}

ConfigSession::~ConfigSession() {
  agent_.reset();
  devplane_.reset();
}

std::vector<std::string> ConfigSession::agentEnv() const {
  auto e = home_.env();
  e.insert(e.end(), {"OMBRIX_API_URL=" + api_, "OMBRIX_WEB_URL=" + web_, "PATH=" + bin_ + ":/usr/bin:/bin",
                     "DISPLAY=", "WAYLAND_DISPLAY=", "X_OMBRIX_ENV=", "X_OMBRIX_APP_MODE=", "OMBRIX_API_KEY=",
                     "KUBECONFIG=", "LOG_LEVEL=debug"});
  return e;
}

// Commands see a display while the agent sees none. This relies on the later DISPLAY entry
// replacing the empty one.
std::vector<std::string> ConfigSession::env() const {
  auto e = agentEnv();
  e.push_back("DISPLAY=:99");
  return e;
}

bool ConfigSession::startAgent() {
  // The new agent starts before the assignment destroys the old object, so a running agent must be
  // stopped first.
  agent_ = std::make_unique<Background>(std::vector<std::string>{testing::buildDir() + "/ombrix", "agent", "--headless"},
                                        agentEnv(), dir_ + "/agent.out");
  std::string socket = home_.runtime() + "/OmbrixDesktopApp";
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && agent_->running()) {
    if (socketAnswers(socket)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Gives -1 when no agent was ever started.
int ConfigSession::stopAgent() { return agent_ ? agent_->stop() : -1; }

CommandRun ConfigSession::login() { return ombrix({"auth", "login", "--yes"}); }

CommandRun ConfigSession::ombrix(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testing::buildDir() + "/ombrix"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

CommandRun ConfigSession::run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  auto e = env();
  e.insert(e.end(), extraEnv.begin(), extraEnv.end());
  return runBounded(argv, e, kCommandTimeoutSeconds);
}

// Reads files only, so it also works after the agent has ended.
std::string ConfigSession::diagnostics() const {
  return "\n--- main.log ---\n" + testing::readFile(home_.home() + "/AppData/Local/Ombrix/Logs/main.log") +
         "\n--- agent output ---\n" + testing::readFile(dir_ + "/agent.out");
}

}  // namespace ombrix::e2e
