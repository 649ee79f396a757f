/*
 * Runs a private MariaDB server for tests: it creates a data directory in a new temporary folder,
 * launches the server there and polls it until it answers SQL. Administration goes through the
 * command-line client over the Unix socket in that folder, while the TCP port is left for the code
 * under test. The folder holds the data, socket, logs and certificate copies, so the destructor
 * must stop the server before it saves the logs and deletes the folder. Failures during start are
 * reported through the error string and a null result.
 */
#include "mysql_mariadb.h"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "artifacts.h"
#include "core/process.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

// Binding to port 0 makes the system choose a free port, which getsockname then reads back. The
// socket is closed before returning because the server has to bind the port itself.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The server refuses to run as root: hand its files to the "mysql" user.
void giveToServer(const std::string& path) {
  if (::getuid() != 0) return;
  if (passwd* pw = ::getpwnam("mysql")) {
    [[maybe_unused]] int rc = ::chown(path.c_str(), pw->pw_uid, pw->pw_gid);
  }
}

}  // namespace

// `db` owns the folder from the moment `dir_` is set, so each later early return also cleans up
// through the destructor, which copes with a server that was never launched.
std::unique_ptr<MariaDb> MariaDb::Start(const Tls& tls, std::string& error) {
  std::unique_ptr<MariaDb> db(new MariaDb());
  std::string tmpl = (std::filesystem::temp_directory_path() / "ombrix-mariadb-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    error = "mkdtemp failed";
    return nullptr;
  }
  db->dir_ = tmpl;
  // mkdtemp creates the folder with mode 0700; 0755 lets other accounts enter it.
  std::filesystem::permissions(db->dir_, std::filesystem::perms(0755));
  giveToServer(db->dir_);
  // A private temporary folder: servers sharing /tmp have collided on their temporary table names.
  std::filesystem::create_directory(db->dir_ + "/tmp");
  giveToServer(db->dir_ + "/tmp");
  db->socket_ = db->dir_ + "/mysqld.sock";
  db->port_ = freePort();
  bool root = ::getuid() == 0;

  // The "normal" method creates a root login without a password, which is what Exec relies on when
  // it connects as root.
  std::vector<std::string> install = {"mariadb-install-db", "--no-defaults", "--datadir=" + db->dir_ + "/data",
                                      "--auth-root-authentication-method=normal", "--skip-test-db",
                                      "--tmpdir=" + db->dir_ + "/tmp"};
  if (root) install.push_back("--user=mysql");
  process::Options quiet;
  quiet.captureStderr = true;
  auto r = process::run(install, quiet);
  if (!r || r->exitCode != 0) {
    error = "mariadb-install-db failed: " + (r ? r->out + r->err : r.error().text());
    return nullptr;
  }
  std::vector<std::string> argv = {process::which("mariadbd").value_or("/usr/sbin/mariadbd"),
                                   "--no-defaults",
                                   "--datadir=" + db->dir_ + "/data",
                                   "--socket=" + db->socket_,
                                   "--port=" + std::to_string(db->port_),
                                   "--bind-address=127.0.0.1",
                                   "--pid-file=" + db->dir_ + "/mysqld.pid",
                                   "--log-error=" + db->dir_ + "/error.log",
                                   "--skip-name-resolve",
                                   "--innodb-buffer-pool-size=16M",
                                   "--skip-log-bin",
                                   "--tmpdir=" + db->dir_ + "/tmp"};
  if (root) argv.push_back("--user=mysql");
  if (!tls.cert.empty()) {
    // The server gets its own copies, so ownership can change to "mysql" without touching the
    // caller's files.
    for (auto [from, to] : {std::pair{tls.cert, "/server.pem"}, std::pair{tls.key, "/server-key.pem"}}) {
      std::filesystem::copy_file(from, db->dir_ + to);
      giveToServer(db->dir_ + to);
    }
    argv.push_back("--ssl-cert=" + db->dir_ + "/server.pem");
    argv.push_back("--ssl-key=" + db->dir_ + "/server-key.pem");
  }
  db->server_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, db->dir_);
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // Each round tries a real login, not just a connection. The wait is both the 200 ms pause
  // between tries and the test for an early exit: a status means the server has ended, so there is
  // no point in using up the 60 seconds.
  while (!db->Exec("SELECT 1")) {
    if (std::chrono::steady_clock::now() > deadline || db->server_->wait(200ms)) {
      error = "mariadbd did not start: " + db->server_->err();
      std::error_code ec;
      error += std::filesystem::exists(db->dir_ + "/error.log", ec) ? "\n" + std::string(db->dir_) + "/error.log" : "";
      return nullptr;
    }
  }
  return db;
}

// SIGTERM lets the server shut down and finish its log before the logs are kept and the folder is
// removed.
MariaDb::~MariaDb() {
  if (server_) {
    server_->signal(SIGTERM);
    server_->wait(30s);
    server_.reset();
  }
  artifacts::keepLogsUnder(dir_, "mariadb");
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// On success too, `output` receives standard output followed by standard error. A client that
// could not be run at all gives false with the error text.
bool MariaDb::Exec(const std::string& sql, std::string* output) {
  process::Options o;
  o.captureStderr = true;
  auto r = process::run({"mariadb", "--no-defaults", "-S", socket_, "-u", "root", "--batch", "-e", sql}, o);
  if (output) *output = r ? r->out + r->err : r.error().text();
  return r && r->exitCode == 0;
}

bool MariaDb::AddLogin(const std::string& user, const std::string& password, std::string* output) {
  artifacts::noteSecret("MariaDb login password", password);
  // Rows deleted straight from the privilege table take effect only after FLUSH PRIVILEGES.
  std::string sql = "DELETE FROM mysql.global_priv WHERE User=''; FLUSH PRIVILEGES;";
  for (const char* host : {"%", "localhost"})
    sql += "CREATE USER '" + user + "'@'" + host + "' IDENTIFIED BY '" + password + "'; GRANT ALL ON *.* TO '" + user +
           "'@'" + host + "';";
  return Exec(sql, output);
}

}  // namespace ombrix::testing
