/*
 * Runs nginx as a child process serving TLS on a loopback port, answering each request with the
 * path, user name and host it saw and whether the password header matched. Start writes the
 * configuration, launches nginx and returns once the port accepts a connection; the destructor
 * shuts the child down.
 */
#include "echo_service.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "postgres_cluster.h"
#include "sidecars/common/stream.h"

namespace ombrix::load {

Result<std::unique_ptr<EchoService>> EchoService::Start(const std::string& dir, const std::string& certFile,
                                                        const std::string& keyFile,
                                                        const std::string& expectedPassword) {
  std::unique_ptr<EchoService> s(new EchoService());
  s->port_ = testing::freeLoopbackPort();
  // Creates `dir` as well, which must exist before the configuration file can be opened in it.
  std::filesystem::create_directories(dir + "/temp");
  {
    // One process, no privilege change: nothing else may need to read the test's files.
    std::ofstream conf(dir + "/nginx.conf");
    // With `daemon off`, nginx stays the direct child, so later signals and waits reach the
    // serving process. Values are inserted unescaped and must contain nothing special to nginx
    // syntax.
    conf << "daemon off;\nmaster_process off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
         << "/nginx-error.log warn;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n"
         << "  client_body_temp_path " << dir << "/temp/body; proxy_temp_path " << dir << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/temp/fcgi; uwsgi_temp_path " << dir << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/temp/scgi;\n"
         << "  map $http_x_ombrix_user_password $password_ok { \"" << expectedPassword << "\" yes; default no; }\n"
         << "  server {\n    listen 127.0.0.1:" << s->port_ << " ssl;\n    ssl_certificate " << certFile
         << ";\n    ssl_certificate_key " << keyFile << ";\n"
         << "    location / { default_type text/plain;\n      return 200 \"path=$request_uri "
            "user=$http_x_ombrix_user_username password_ok=$password_ok host=$host\\n\"; }\n  }\n}\n";
  }
  // The scope above has closed the stream, so nginx reads a fully flushed configuration.
  s->nginx_ = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{"/usr/sbin/nginx", "-c", dir + "/nginx.conf", "-e", dir + "/nginx-error.log"},
      std::vector<std::string>{}, dir);
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    if (sidecars::Stream::Dial("127.0.0.1:" + std::to_string(s->port_), std::chrono::milliseconds(200))) break;
    // The 50 ms wait also paces the retries. Returning here destroys `s`, whose destructor handles
    // the child.
    if (s->nginx_->wait(std::chrono::milliseconds(50)) || std::chrono::steady_clock::now() > deadline)
      return fail("nginx did not start: " + s->nginx_->err());
  }
  return s;
}

EchoService::~EchoService() {
  if (nginx_) {
    // SIGQUIT makes nginx finish open requests before exiting.
    nginx_->signal(SIGQUIT);
    nginx_->wait(std::chrono::seconds(10));
  }
}

}  // namespace ombrix::load
