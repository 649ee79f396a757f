#include "sidecars/mysql/server_key.h"

#include <atomic>
#include <chrono>

#include "sidecars/common/stream.h"
#include "sidecars/mysql/self_signed_cert.h"

namespace ombrix::sidecars::mysql {
namespace {

std::atomic<int> keyBits{kCertKeyBits};

// Runs inside each server-side TLS handshake.
int certificateForSession(SSL* ssl, void* arg) {
  const auto* m = static_cast<const ServerKey::Material*>(arg);
  auto cert = SelfSignedCertFor(m->privateKey);
  if (!cert) return 0;
  return SSL_use_certificate(ssl, cert->tls.certificate.get()) == 1 && SSL_use_PrivateKey(ssl, m->privateKey.get()) == 1
             ? 1
             : 0;
}

Result<std::shared_ptr<const ServerKey::Material>> materialFor(std::shared_ptr<EVP_PKEY> key) {
  auto m = std::make_shared<ServerKey::Material>();
  auto pem = PublicKeyPem(key.get());
  if (!pem) return fail("failed to marshal public key", pem.error());
  m->publicKeyPem = std::move(*pem);
  m->privateKey = std::move(key);
  m->tls.reset(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!m->tls) return fail(tlsErrorText());
  SSL_CTX_set_cert_cb(m->tls.get(), certificateForSession, m.get());
  // Reads take whole TLS records, not a header and then a body.
  SSL_CTX_set_read_ahead(m->tls.get(), 1);
  return std::shared_ptr<const ServerKey::Material>(std::move(m));
}

}  // namespace

void SetServerKeyBits(int bits) { keyBits = bits; }

ServerKey::ServerKey() {
  thread_ = std::jthread([this, bits = keyBits.load()](std::stop_token stop) { search(stop, bits); });
}

ServerKey::~ServerKey() { Stop(); }

void ServerKey::Stop() {
  thread_.request_stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard lock(mu_);
  if (!material_ && !failure_) failure_ = Error("stopped");
  cv_.notify_all();
}

void ServerKey::search(std::stop_token stop, int bits) {
  auto key = GenerateRsaKey(bits, [&] { return stop.stop_requested(); });
  Result<std::shared_ptr<const Material>> m = fail("failed to generate RSA key", key ? Error("") : key.error());
  if (key) m = materialFor(std::move(*key));
  std::lock_guard lock(mu_);
  if (m) material_ = std::move(*m);
  else failure_ = m.error();
  cv_.notify_all();
}

bool ServerKey::Ready() {
  std::lock_guard lock(mu_);
  return material_ != nullptr;
}

Result<std::shared_ptr<const ServerKey::Material>> ServerKey::Wait(const std::function<bool()>& cancelled) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (material_) return material_;
    if (failure_) return fail(*failure_);
    if (cancelled && cancelled()) return fail("cancelled");
    cv_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

}  // namespace ombrix::sidecars::mysql
