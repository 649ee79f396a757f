/*
 * Starts an agent against a session's control plane, signs it in and gives tests its proxy ports,
 * socket path and process id. The constructor turns the resource entries into the control plane's
 * state. Start has to succeed before Connect, which runs the command-line tool and takes the port
 * from its output.
 */
#include "signed_in_agent.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>

namespace ombrix::load {
namespace {

std::string stateWith(const std::vector<std::string>& resources) {
  std::string state = "server_tls_config: verify\nresources:\n";
  for (auto& r : resources) state += r;
  return state;
}

}  // namespace

std::string connectorResource(const std::string& name, const std::string& technology, int connectorPort) {
  return "  - {name: " + name + ", technology: " + technology + ", hostname: " + name + ".internal, port: 1, " +
         "linked_connectors: [{id: con-" + name + ", name: local-connector, hostname: 127.0.0.1, listener_port: " +
         std::to_string(connectorPort) + "}]}\n";
}

SignedInAgent::SignedInAgent(const std::vector<std::string>& resources, const std::string& caFile)
    : caFile_(caFile), session_(stateWith(resources)) {}

Status SignedInAgent::Start() {
  if (session_.apiUrl().empty()) return fail("the control plane did not start");
  // The sign-in chain wants the AWS tool files before it fetches the device-trust key.
  session_.addAwsCredentialsFile();
  if (!session_.startAgent({"--headless"}, {"SSL_CERT_FILE=" + caFile_}))
    return fail("the agent did not start: " + session_.log());
  auto login = session_.ombrix({"auth", "login", "--yes"});
  if (login.status != 0) return fail("sign-in failed: " + login.out + login.err);
  return {};
}

Result<int> SignedInAgent::Connect(const std::string& name) {
  auto r = session_.ombrix({"connect", name});
  std::smatch m;
  if (r.status != 0 || !std::regex_search(r.out, m, std::regex("Listening on 127\\.0\\.0\\.1:([0-9]+)\\.")))
    return fail("connect " + name + ": " + r.out + r.err);
  return std::stoi(m[1]);
}

std::string SignedInAgent::socketPath() const {
  for (auto& entry : session_.env())
    if (entry.starts_with("XDG_RUNTIME_DIR="))
      return entry.substr(std::strlen("XDG_RUNTIME_DIR=")) + "/OmbrixDesktopApp";
  return "";
}

pid_t SignedInAgent::pid() const {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed and one byte is held back, so the path stays terminated.
  std::strncpy(addr.sun_path, socketPath().c_str(), sizeof addr.sun_path - 1);
  ucred peer{};
  socklen_t len = sizeof peer;
  // For a connected Unix stream socket, SO_PEERCRED names the process that called listen(), here
  // the agent. If either call fails the result is -1, which the tests check for.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0;
  ::close(fd);
  return ok ? peer.pid : -1;
}

}  // namespace ombrix::load
