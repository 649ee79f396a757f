/*
 * Issues a short-lived certificate authority and one localhost server certificate, each with a
 * fresh P-256 key, and returns the paths of the PEM files written. The authority's private key
 * stays in memory and is freed at the end, so nothing more can be signed with it afterwards.
 */
#include "test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "artifacts.h"
#include "temp_home.h"

namespace ombrix::testing {
namespace {

EVP_PKEY* newKey() { return EVP_EC_gen("P-256"); }

// X509_add_ext stores a copy, so the extension made here is freed here.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca) {
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour in the past tolerates a clock that runs slightly behind; validity ends 30
  // days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // Without an issuer the certificate names itself, and below it is signed with its own key.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert;
  if (ca) {
    addExt(cert, iss, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    // "hash" derives the identifier from the public key, which must therefore be set already.
    addExt(cert, iss, NID_subject_key_identifier, "hash");
  } else {
    addExt(cert, iss, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert, iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(cert, iss, NID_ext_key_usage, "serverAuth");
    // Clients match the host they dialled against this list, so another name or address fails
    // verification.
    addExt(cert, iss, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1");
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

// A null certificate or key is left out, and the key is written without a passphrase.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestCa TestCa::Create(const std::string& dir) {
  std::filesystem::create_directories(dir);
  TestCa out{dir, dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
  EVP_PKEY* caKey = newKey();
  X509* ca = newCert(caKey, "Ombrix Test CA", nullptr, nullptr, 1, true);
  EVP_PKEY* key = newKey();
  // Serial 2, because the authority has used 1 for itself and serials must differ under one
  // issuer.
  X509* cert = newCert(key, "localhost", ca, caKey, 2, false);
  writePem(out.caCert, ca, nullptr);
  writePem(out.serverCert, cert, nullptr);
  writePem(out.serverKey, nullptr, key);
  ::chmod(out.serverKey.c_str(), 0600);
  artifacts::noteSecret("test CA server key", readFile(out.serverKey));
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca);
  EVP_PKEY_free(caKey);
  return out;
}

}  // namespace ombrix::testing
