/*
 * Generates P-256 keys and a self-signed localhost certificate with OpenSSL, and keeps the pair on
 * disk for reuse. loadOrCreateIdentity reads the stored pair, asks usable whether it will still
 * serve, and otherwise has makeSelfSignedIdentity build a new one that writeFile puts in place.
 * Each private key leaves through keyPem, or is read back from disk, and both paths report it to
 * noteSecret. OpenSSL objects are held in Ptr, so early returns release them.
 */
#include "devplane/self_signed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "devplane/secret_notes.h"

namespace ombrix::devplane {
namespace {

// One deleter for the OpenSSL types used here; overload resolution picks the matching free
// function. unique_ptr doesn't call it for null.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// Takes the earliest error from OpenSSL's per-thread queue and drops the rest, so that a later
// failure doesn't report a stale cause. With an empty queue the text is just the given message.
std::string sslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return what + ": " + buf;
}

// The pointer refers to the BIO's own buffer, so the text is copied out before the BIO is freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

Result<Ptr<EVP_PKEY>> newP256() {
  Ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return fail(sslError("failed to generate EC key"));
  return key;
}

// The traditional encoder writes the SEC 1 form; the plain PEM_write_bio_PrivateKey would write
// PKCS #8. The null cipher leaves the key unencrypted.
Result<std::string> keyPem(EVP_PKEY* key) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail(sslError("failed to encode EC key"));
  std::string pem = bioText(bio.get());
  noteSecret("devplane generated private key", pem);
  return pem;
}

// Passes the certificate as both issuer and subject, as fits a self-signed one. The "hash" value
// is computed from the certificate's public key, so the key must be set before this is called.
// X509_add_ext stores a copy, which leaves ext to be freed here.
bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Writes a neighbouring ".tmp" file and renames it over the target, so a reader finds either the
// old content or the complete new one. fchmod sets the exact mode, because the mode given to open
// is narrowed by the umask and ignored for a leftover temporary file.
Status writeFile(const std::string& path, const std::string& data, mode_t mode) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail("failed to write " + path + ": " + std::strerror(errno));
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("failed to write " + path);
    }
    // write may take fewer bytes than asked; the loop goes on from where it stopped.
    off += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return fail("failed to write " + path + ": " + std::strerror(errno));
  }
  return {};
}

// A missing file and an empty one both give an empty string, which loadOrCreateIdentity treats as
// nothing stored.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Loads a matching pair that stays valid for at least another day.
bool usable(const std::string& certPem, const std::string& keyPemText) {
  // These BIOs read straight from the strings without copying, so both strings must outlive them.
  Ptr<BIO> cb(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
  Ptr<BIO> kb(BIO_new_mem_buf(keyPemText.data(), static_cast<int>(keyPemText.size())));
  Ptr<X509> cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  Ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  // Unreadable PEM leaves entries in the error queue; they are an expected outcome here and must
  // not show up in a later sslError.
  ERR_clear_error();
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) return false;
  time_t soon = time(nullptr) + 86400;
  // X509_cmp_time returns 0 on error and a negative number for an earlier or equal time, so only a
  // clear "later" passes. A certificate with 23 hours left is rejected, one with 25 hours left is
  // kept.
  bool ok = X509_cmp_time(X509_get0_notAfter(cert.get()), &soon) > 0 &&
            X509_check_host(cert.get(), "localhost", 0, 0, nullptr) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace

Result<std::string> generateEcP256KeyPem() {
  auto key = newP256();
  if (!key) return fail(key.error());
  return keyPem(key->get());
}

// Fills in the certificate first and signs it last, since the signature covers all the fields set
// before it.
Result<TlsIdentity> makeSelfSignedIdentity() {
  auto key = newP256();
  if (!key) return fail(key.error());
  Ptr<X509> cert(X509_new());
  if (!cert) return fail(sslError("failed to create certificate"));
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial fits its 16 bytes in DER; a first byte of 0xff becomes 0x7f
  // and needs no leading zero byte.
  serial[0] &= 0x7f;
  Ptr<BIGNUM> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
  // Starting an hour back keeps the certificate valid for a client whose clock runs slightly
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  // This points at the name inside the certificate, so the entries below change it in place. The
  // issuer is a copy of it and has to be set after both entries.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Ombrix devplane"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key->get());
  // CA:TRUE lets clients use the certificate itself as their trust anchor.
  if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !addExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !addExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"))
    return fail(sslError("failed to add certificate extensions"));
  if (X509_sign(cert.get(), key->get(), EVP_sha256()) == 0) return fail(sslError("failed to sign certificate"));

  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return fail(sslError("failed to encode certificate"));
  auto pem = keyPem(key->get());
  if (!pem) return fail(pem.error());
  return TlsIdentity{bioText(bio.get()), *pem};
}

// Expects dir to exist: nothing here creates it, and writing into a missing folder returns an
// error.
Result<StoredIdentity> loadOrCreateIdentity(const std::string& dir) {
  StoredIdentity out;
  out.certPath = dir + "/cert.pem";
  out.keyPath = dir + "/key.pem";
  std::string certPem = readFile(out.certPath), keyPemText = readFile(out.keyPath);
  if (!certPem.empty() && usable(certPem, keyPemText)) {
    // A reused key doesn't pass through keyPem, so it is noted here.
    noteSecret("devplane sign-in page key", keyPemText);
    out.identity = {certPem, keyPemText};
    return out;
  }
  auto fresh = makeSelfSignedIdentity();
  if (!fresh) return fail(fresh.error());
  // If the second write fails, the new key lies beside an old certificate or none. The next call
  // finds no matching pair and makes a fresh one.
  if (auto st = writeFile(out.keyPath, fresh->keyPem, 0600); !st) return fail(st.error());
  if (auto st = writeFile(out.certPath, fresh->certPem, 0644); !st) return fail(st.error());
  out.identity = *fresh;
  return out;
}

}  // namespace ombrix::devplane
