#pragma once
// A throwaway certificate authority and a server certificate for localhost, 127.0.0.1 and ::1.
#include <string>

namespace ombrix::testing {

struct TestCa {
  std::string dir;       // where the PEM files are written
  std::string caCert;    // dir/ca.pem: trust it through SSL_CERT_FILE
  std::string serverCert;  // dir/server.pem
  std::string serverKey;   // dir/server-key.pem (mode 0600)

  // Writes the files into dir (created if missing).
  static TestCa Create(const std::string& dir);
};

}  // namespace ombrix::testing
