#pragma once
// The HTTPS service behind the HTTP resource's Connector: nginx on a free loopback port,
// answering every request with what it saw of it, one line:
//   path=<request target> user=<username header> password_ok=<yes|no> host=<Host>
// The password is compared inside nginx so it never appears in an answer.
#include <memory>
#include <string>

#include "child_process.h"
#include "core/error.h"

namespace ombrix::load {

class EchoService {
 public:
  // certFile/keyFile: the TLS identity it presents; expectedPassword: the credential the
  // proxy must add.
  static Result<std::unique_ptr<EchoService>> Start(const std::string& dir, const std::string& certFile,
                                                    const std::string& keyFile, const std::string& expectedPassword);
  ~EchoService();

  int port() const { return port_; }

 private:
  EchoService() = default;
  int port_ = 0;
  std::unique_ptr<testing::ChildProcess> nginx_;
};

}  // namespace ombrix::load
