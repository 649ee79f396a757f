/*
 * Builds a disposable PostgreSQL server with several PgBouncer instances in front of it, one for
 * each way of authenticating or handling TLS that the tests need. PostgreSQL itself trusts local
 * connections, so passwords are checked only by the bouncers, against a shared user list. Start
 * must bring up the database, then roles, certificates and the user list, and the bouncers last,
 * because each step uses the ones before. The bouncers run as daemons and are controlled through
 * their pid files, which the kill and cleanup code depends on.
 */
#include "postgres_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "artifacts.h"
#include "core/process.h"

namespace ombrix::testing {
namespace {

// Ends in a slash because program names are appended directly.
const std::string kBin = "/usr/lib/postgresql/15/bin/";

// PostgreSQL and PgBouncer refuse to run as root.
std::vector<std::string> asPostgres(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
  return argv;
}

Status run(const std::vector<std::string>& argv) {
  process::Options o;
  o.captureStderr = true;
  auto r = process::run(argv, o);
  if (!r) return fail(r.error());
  artifacts::keepCommandOutput(argv, r->out, r->err);
  // Names the program that failed: after asPostgres has added its four words, as in {"runuser",
  // "-u", "postgres", "--", ".../initdb"}, that is argv[4], otherwise argv[0].
  if (r->exitCode != 0) return fail(argv[argv[0] == "runuser" ? 4 : 0] + " failed: " + r->err + r->out);
  return {};
}

// Does nothing unless run as root, as the files then already belong to the account the servers
// use. A failed chown is only printed.
void giveToPostgres(const std::string& path) {
  if (::geteuid() != 0) return;
  passwd* pw = ::getpwnam("postgres");
  if (pw && ::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) std::perror("chown");
}

// True once a TCP connection succeeds; it says nothing about logins or the protocol.
bool accepting(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Tries up to 200 times with 50 ms pauses, about 10 seconds in all, and returns at the first
// success.
Status waitAccepting(int port, const std::string& what) {
  for (int i = 0; i < 200; ++i) {
    if (accepting(port)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail(what + " did not start listening");
}

}  // namespace

// Port 0 lets the system choose; the socket is closed again so that the server about to start can
// bind the number.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string psqlPath() { return kBin + "psql"; }

// Each failure after the folder exists destroys `c`, whose destructor stops whatever was already
// running and removes the folder.
Result<std::unique_ptr<PostgresCluster>> PostgresCluster::Start(
    const std::string& certFile, const std::string& keyFile,
    const std::vector<std::pair<std::string, std::string>>& moreLogins) {
  std::unique_ptr<PostgresCluster> c(new PostgresCluster());
  std::string tmpl = "/tmp/ombrix-pg-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return fail("mkdtemp failed");
  c->dir_ = tmpl;
  ::chmod(c->dir_.c_str(), 0700);
  giveToPostgres(c->dir_);

  // With "trust" neither Superuser nor the bouncers need a password to reach PostgreSQL.
  if (auto st = run(asPostgres({kBin + "initdb", "-D", c->dir_ + "/data", "-U", "postgres", "-A", "trust",
                                "--no-sync", "-E", "UTF8", "--locale=C"}));
      !st)
    return fail(st.error());
  c->pgPort_ = freeLoopbackPort();
  // -w returns only when the server is ready, so the SQL below can run at once. -k puts the Unix
  // socket in the private folder, and fsync=off gives up crash safety for speed in data that is
  // thrown away.
  if (auto st = run(asPostgres({kBin + "pg_ctl", "-D", c->dir_ + "/data", "-l", c->dir_ + "/postgres.log", "-w",
                                "-o",
                                "-p " + std::to_string(c->pgPort_) + " -k " + c->dir_ +
                                    " -c listen_addresses=127.0.0.1 -c max_connections=250 -c fsync=off",
                                "start"}));
      !st)
    return fail(st.error());
  // Set only after a successful start, so the destructor does not try to stop a server that never
  // ran.
  c->pgStarted_ = true;
  for (const char* sql : {"create role alice login", "create role \"alice@ext\" login",
                          "create database \"mydb@pg1\" owner alice"})
    if (auto r = c->Superuser(sql); !r) return fail(r.error());
  // The role is created without a password; the password goes only into the user list that the
  // bouncers read.
  for (auto& [user, password] : moreLogins) {
    artifacts::noteSecret("PostgresCluster login password", password);
    if (auto r = c->Superuser("create role \"" + user + "\" login"); !r) return fail(r.error());
  }

  for (auto [from, to] : {std::pair{certFile, "/server.pem"}, std::pair{keyFile, "/server-key.pem"}}) {
    std::filesystem::copy_file(from, c->dir_ + to, std::filesystem::copy_options::overwrite_existing);
    giveToPostgres(c->dir_ + to);
  }
  ::chmod((c->dir_ + "/server-key.pem").c_str(), 0600);
  {
    // Passwords are listed in plain text so that one file serves the scram, md5 and plain
    // bouncers. The enclosing block closes the stream, which puts the content on disk before a
    // bouncer reads it.
    std::ofstream users(c->dir_ + "/userlist.txt");
    users << "\"alice\" \"" << kPassword << "\"\n\"alice@ext\" \"" << kPassword << "\"\n";
    for (auto& [user, password] : moreLogins) users << "\"" << user << "\" \"" << password << "\"\n";
  }
  giveToPostgres(c->dir_ + "/userlist.txt");

  // The first item names the instance and its files and is the key for its port. It need not equal
  // the authentication type: "notls" uses md5.
  for (auto& [name, auth, tls] : {std::tuple{"scram-sha-256", "scram-sha-256", true}, std::tuple{"md5", "md5", true},
                                  std::tuple{"plain", "plain", true}, std::tuple{"notls", "md5", false}})
    if (auto st = c->startBouncer(name, auth, tls); !st) return fail(st.error());
  return c;
}

Status PostgresCluster::startBouncer(const std::string& name, const std::string& authType, bool tls) {
  int port = freeLoopbackPort();
  std::string ini = dir_ + "/pgbouncer-" + name + ".ini";
  std::string pidFile = dir_ + "/pgbouncer-" + name + ".pid";
  {
    std::ofstream f(ini);
    // "*" forwards any database name to the cluster. In session mode a client holds its server
    // connection until it leaves, so the pool of 220 must stay below the max_connections=250 set
    // in Start. PgBouncer rejects startup parameters it does not know unless they are listed as
    // ignored.
    f << "[databases]\n"
      << "* = host=127.0.0.1 port=" << pgPort_ << "\n"
      << "[pgbouncer]\n"
      << "listen_addr = 127.0.0.1\nlisten_port = " << port << "\nunix_socket_dir =\n"
      << "auth_type = " << authType << "\nauth_file = " << dir_ << "/userlist.txt\n"
      << "pool_mode = session\nmax_client_conn = 300\ndefault_pool_size = 220\n"
      << "ignore_startup_parameters = ombrix_device_info,extra_float_digits\n"
      << "logfile = " << dir_ << "/pgbouncer-" << name << ".log\npidfile = " << pidFile << "\n";
    // "allow" accepts clients with or without TLS, while "disable" offers no TLS at all.
    if (tls)
      f << "client_tls_sslmode = allow\nclient_tls_cert_file = " << dir_ << "/server.pem\nclient_tls_key_file = " << dir_
        << "/server-key.pem\n";
    else
      f << "client_tls_sslmode = disable\n";
  }
  giveToPostgres(ini);
  // -d sends PgBouncer to the background, so the command returns and the pid file is the only
  // handle on the process.
  if (auto st = run(asPostgres({"pgbouncer", "-d", ini})); !st) return st;
  // Recorded before the wait, so that an instance that never listens is still stopped by the
  // destructor.
  pidFiles_.push_back(pidFile);
  if (auto st = waitAccepting(port, "pgbouncer " + name); !st) return st;
  bouncers_[name] = port;
  return {};
}

// Connects straight to PostgreSQL, not through a bouncer. -X ignores a personal psqlrc and -At
// prints bare values, so "select 1" returns "1" once the trailing newline is removed.
Result<std::string> PostgresCluster::Superuser(const std::string& sql) const {
  auto r = process::run({psqlPath(), "-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                         std::to_string(pgPort_), "-U", "postgres", "-d", "postgres", "-c", sql},
                        process::Options{.env = {}, .stdinData = std::nullopt, .captureStdout = true,
                                         .captureStderr = true});
  if (!r) return fail(r.error());
  if (r->exitCode != 0) return fail("psql: " + r->err);
  std::string out = r->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Takes the instance name given to startBouncer, such as "notls", whatever the parameter is
// called. Success means the port has stopped accepting, for which it waits about 4 seconds (200
// times 20 ms).
Status PostgresCluster::KillBouncer(const std::string& authType) {
  std::string pidFile = dir_ + "/pgbouncer-" + authType + ".pid";
  std::ifstream f(pidFile);
  pid_t pid = 0;
  if (!(f >> pid) || pid <= 0) return fail("no pid file for pgbouncer " + authType);
  if (::kill(pid, SIGKILL) != 0) return fail("pgbouncer " + authType + " is not running");
  for (int i = 0; i < 200 && accepting(bouncerPort(authType)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (accepting(bouncerPort(authType))) return fail("pgbouncer " + authType + " still listens");
  // A killed PgBouncer leaves its pid file; a reused pid must not pass for a running one.
  std::filesystem::remove(pidFile);
  return {};
}

// Reuses the same ini file, hence the same port and pid file, so the recorded entries stay valid.
// Meant to follow KillBouncer, which clears the old pid file.
Status PostgresCluster::RestartBouncer(const std::string& authType) {
  if (auto st = run(asPostgres({"pgbouncer", "-d", dir_ + "/pgbouncer-" + authType + ".ini"})); !st) return st;
  return waitAccepting(bouncerPort(authType), "pgbouncer " + authType);
}

// Stops the bouncers before the database they connect to. The "immediate" mode skips a clean
// shutdown, which is fine for data about to be deleted.
PostgresCluster::~PostgresCluster() {
  for (auto& pidFile : pidFiles_) {
    std::ifstream f(pidFile);
    pid_t pid = 0;
    // A missing pid file makes the read fail, so an instance already ended by KillBouncer is
    // skipped.
    if (f >> pid && pid > 0) ::kill(pid, SIGTERM);
  }
  if (pgStarted_) (void)run(asPostgres({kBin + "pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}));
  // Waits up to 2 seconds per instance, so that the logs are complete and no bouncer is still
  // using the folder when it is removed.
  for (auto& pidFile : pidFiles_) {  // pgbouncer removes its pid file on exit
    for (int i = 0; i < 100 && std::filesystem::exists(pidFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::error_code ec;
  if (!dir_.empty()) artifacts::keepLogsUnder(dir_, "postgres-cluster");
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace ombrix::testing
