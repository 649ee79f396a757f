#pragma once
// Test-only: a throwaway CA and a server certificate for the host names a test chooses.
// The Kubernetes cluster address carries the resource name in front of the Connector's host
// ("k8s1.127.0.0.1"), which the shared localhost certificate does not cover.
#include <string>
#include <vector>

namespace ombrix::e2e {

struct HostCertificate {
  std::string caCert;  // trust it through SSL_CERT_FILE
  std::string cert;
  std::string key;  // mode 0600
};

// Writes ca.pem, server.pem and server-key.pem into dir (created if missing). The certificate
// names every DNS name given, plus 127.0.0.1.
HostCertificate IssueHostCertificate(const std::string& dir, const std::vector<std::string>& dnsNames);

}  // namespace ombrix::e2e
