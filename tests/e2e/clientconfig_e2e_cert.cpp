/*
 * Builds a self-signed CA and a server certificate signed by it, both in memory, and then writes
 * three PEM files. One builder makes both kinds and tells them apart by whether the list of
 * alternative names is empty. The CA comes first because its subject name and key go into the
 * server certificate. The CA's private key is never written, so nothing more can be issued from it
 * once the call returns.
 */
#include "clientconfig_e2e_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace ombrix::e2e {
namespace {

// The subject key identifier "hash" is computed from cert's public key, so newCert sets the key
// before it calls this.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad certificate extension " + value);
  // X509_add_ext stores a copy, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Without an issuer the certificate names and signs itself. The caller owns the result.
X509* newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
              const std::string& altNames) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert;
  if (altNames.empty()) {
    addExt(cert, iss, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(cert, iss, NID_subject_key_identifier, "hash");
  } else {
    addExt(cert, iss, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert, iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(cert, iss, NID_ext_key_usage, "serverAuth");
    addExt(cert, iss, NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers everything set above.
  X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

HostCertificate IssueHostCertificate(const std::string& dir, const std::vector<std::string>& dnsNames) {
  std::filesystem::create_directories(dir);
  HostCertificate out{dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
  std::string altNames;
  for (auto& n : dnsNames) altNames += "DNS:" + n + ",";
  // This entry also keeps altNames from being empty, which newCert would take as a request for a
  // CA.
  altNames += "IP:127.0.0.1";
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  X509* ca = newCert(caKey, "Ombrix E2E CA", nullptr, nullptr, 1, "");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = newCert(key, dnsNames.empty() ? "localhost" : dnsNames.front().c_str(), ca, caKey, 2, altNames);
  writePem(out.caCert, ca, nullptr);
  writePem(out.cert, cert, nullptr);
  writePem(out.key, nullptr, key);
  ::chmod(out.key.c_str(), 0600);
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca);
  EVP_PKEY_free(caKey);
  return out;
}

}  // namespace ombrix::e2e
