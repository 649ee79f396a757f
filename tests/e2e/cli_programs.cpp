#include "cli_programs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "artifacts.h"
#include "core/process.h"

namespace ombrix::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> merged(const std::vector<std::string>& extra) { return process::mergedEnvironment(extra); }

// The pointers refer into the strings of v, so v must stay alive and unchanged while they are in
// use. The closing null is how posix_spawn finds the end of the list.
std::vector<char*> cstrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A failed connect is the normal answer while a program is still starting. Success shows that
// something is listening, which the mere existence of the socket file would not.
bool socketAnswers(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The temporary stream is closed at the end of its statement, so the script is complete on disk
// before it becomes executable.
void writeScript(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

}  // namespace

Background::Background(const std::vector<std::string>& argvIn, const std::vector<std::string>& env,
                       const std::string& outputFile)
    : output_(outputFile) {
  // posix_spawn takes arrays of non-const char*, hence the local copies, which need to last only
  // until the spawn returns.
  std::vector<std::string> argv = argvIn, envp = merged(env);
  auto cargv = cstrings(argv), cenv = cstrings(envp);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the opening of descriptor 1: stderr then shares its file offset, and both streams
  // land in one file in the order written.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // There is no PATH search, so argv[0] has to be a path. On failure the pid is reset to -1, which
  // makes running() false and stop() a no-op.
  if (posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

Background::~Background() { stop(); }

int Background::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // A signal arriving in the test process can interrupt the wait, so only EINTR is retried.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the pid may be reused by the system. Clearing it makes a second stop(), such as
  // the destructor's after an explicit one, return -1 without signalling anything.
  pid_ = -1;
  testing::artifacts::keepFile(output_, fs::path(output_).filename().string());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Session::Session(const std::string& extraState, const std::string& username, bool autoApprove) {
  dir_ = home_.home() + "/e2e";
  bin_ = dir_ + "/bin";
  fs::create_directories(bin_);
  // The opener and the clipboard tool only record what they were given.
  writeScript(fs::path(bin_) / "xdg-open", "printf '%s' \"$1\" > \"" + dir_ + "/browser\"\n");
  // Both scripts store the text without adding a newline, so tests can compare it exactly.
  writeScript(fs::path(bin_) / "xclip", "/bin/cat > \"" + dir_ + "/clipboard\"\n");

  // The same username goes into the user and the database credentials. extraState is appended at
  // the left margin and so must begin with a top-level key.
  std::ofstream(dir_ + "/state.yaml") << "\nusers:\n  - {id: usr-ann, org_id: org-dev, username: " << username
                                      << R"(, email: ann@example.com, first_name: Ann, last_name: Example}
sign_in: {token_lifetime: 1h}
database_credentials: {username: )" << username
                                      << R"(, password: dev-password, hashed_password: hashed-dev-password, lifetime: 1h}
)" << extraState;
  std::string out = dir_ + "/devplane.out";
  // Port 0 lets the kernel choose free ports, so sessions can run side by side; the loop below
  // reads the chosen ones.
  std::vector<std::string> argv{testing::buildDir() + "/ombrix-devplane", "--state", dir_ + "/state.yaml", "--listen",
                                "127.0.0.1:0", "--web-listen", "127.0.0.1:0", "--cert-dir", dir_};
  if (autoApprove) argv.push_back("--auto-approve");
  devplane_ = std::make_unique<Background>(argv, home_.env(), out);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && devplane_->running()) {
    // The whole file is read again each round. Both patterns end in a newline, so a line caught
    // half written, say with "41" of port 41237, does not match yet.
    std::string text = testing::readFile(out);
    std::smatch m;
    if (std::regex_search(text, m, std::regex("API listening on (http://127\\.0\\.0\\.1:[0-9]+)\n"))) api_ = m[1];
    if (std::regex_search(text, m, std::regex("Sign-in page listening on (https://localhost:[0-9]+)\n"))) web_ = m[1];
    if (!api_.empty() && !web_.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
}

Session::~Session() {
  // Both programs stop before home_ is destroyed, because stopping them still copies their output
  // files out of it.
  agent_.reset();
  devplane_.reset();
}

std::vector<std::string> Session::env() const {
  auto e = agentEnv();
  // A display makes the commands look for a clipboard tool; the agent gets none, so it never
  // tries a desktop session that is not there.
  e.push_back("DISPLAY=:99");
  // The list now holds DISPLAY twice, empty from agentEnv() and then :99, so the later entry of a
  // name has to win.
  e.insert(e.end(), commandEnv_.begin(), commandEnv_.end());
  return e;
}

std::vector<std::string> Session::agentEnv() const {
  auto e = home_.env();
  // bin_ comes first so the scripts shadow installed tools; the empty values blank out whatever
  // the tester's own shell has set.
  e.insert(e.end(), {"OMBRIX_API_URL=" + api_, "OMBRIX_WEB_URL=" + web_, "PATH=" + bin_ + ":/usr/bin:/bin",
                     "DISPLAY=", "WAYLAND_DISPLAY=", "X_OMBRIX_ENV=", "X_OMBRIX_APP_MODE=", "OMBRIX_API_KEY="});
  return e;
}

bool Session::startAgent(const std::vector<std::string>& flags, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> argv{testing::buildDir() + "/ombrix", "agent"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  auto e = agentEnv();
  e.insert(e.end(), extraEnv.begin(), extraEnv.end());
  agent_ = std::make_unique<Background>(argv, e, dir_ + "/agent.out");
  std::string socket = home_.runtime() + "/OmbrixDesktopApp";
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && agent_->running()) {
    if (socketAnswers(socket)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool Session::approveSignIn(const std::string& code) {
  // curl exits with 0 even for an HTTP error page here, so the heading is what proves the
  // approval.
  auto r = runBounded({"/usr/bin/curl", "-sS", "--noproxy", "*", "--cacert", dir_ + "/cert.pem", "--data-urlencode",
                       "desktop_app_token=" + code, "-d", "decision=approve", web_ + "/auth/cli"},
                      home_.env(), 30);
  return r.status == 0 && r.out.find("<h1>Signed in</h1>") != std::string::npos;
}

void Session::addTool(const std::string& name, const std::string& body) { writeScript(fs::path(bin_) / name, body); }

void Session::addAwsCredentialsFile() {
  fs::create_directories(home_.home() + "/.aws");
  // Opening the stream is enough to create the file, and empties one that exists.
  std::ofstream(home_.home() + "/.aws/credentials");
  std::ofstream(home_.home() + "/.aws/config");
}

int Session::stopAgent() { return agent_ ? agent_->stop() : -1; }

CommandRun Session::ombrix(const std::vector<std::string>& args, const std::string* input) {
  std::vector<std::string> argv{testing::buildDir() + "/ombrix"};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options o;
  o.env = env();
  o.captureStderr = true;
  if (input) o.stdinData = *input;
  auto r = process::run(argv, o);
  if (!r) return {-1, "", r.error().text()};
  testing::artifacts::keepCommandOutput(argv, r->out, r->err);
  return {r->exitCode, r->out, r->err};
}

CommandRun runBounded(const std::vector<std::string>& argv, const std::vector<std::string>& env, int limitSeconds) {
  // timeout sends SIGTERM at the limit and SIGKILL five seconds later if the program is still
  // there.
  std::vector<std::string> bounded{"/usr/bin/timeout", "-k", "5", std::to_string(limitSeconds)};
  bounded.insert(bounded.end(), argv.begin(), argv.end());
  process::Options o;
  o.env = env;
  o.captureStderr = true;
  auto r = process::run(bounded, o);
  if (!r) return {-1, "", r.error().text()};
  testing::artifacts::keepCommandOutput(argv, r->out, r->err);
  return {r->exitCode, r->out, r->err};
}

// Each run of a script overwrites its file, so only the latest run is seen.
std::string Session::browserOpened() const { return testing::readFile(dir_ + "/browser"); }
std::string Session::clipboardText() const { return testing::readFile(dir_ + "/clipboard"); }
std::string Session::log() const { return testing::readFile(home_.home() + "/AppData/Local/Ombrix/Logs/main.log"); }

}  // namespace ombrix::e2e
