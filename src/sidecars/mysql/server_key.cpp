/*
 * The constructor starts a thread that runs search, which ends by setting either material_ or
 * failure_ under mu_. Sessions call Wait, which looks at those two fields through poll and sleeps
 * on a timer in between. Material is shared as const, so a session can keep using it after
 * ServerKey has gone.
 */
#include "sidecars/mysql/server_key.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>

#include "sidecars/common/error_text.h"

namespace ombrix::sidecars::mysql {
namespace {

std::atomic<int> keyBits{kCertKeyBits};

namespace asio = boost::asio;

// Sessions look for the key this often until it is found, in its first seconds only.
constexpr auto kKeyPoll = std::chrono::milliseconds(10);

Result<std::shared_ptr<const ServerKey::Material>> materialFor(std::shared_ptr<EVP_PKEY> key) {
  auto m = std::make_shared<ServerKey::Material>();
  auto pem = PublicKeyPem(key.get());
  if (!pem) return fail("failed to marshal public key", pem.error());
  m->publicKeyPem = std::move(*pem);
  m->privateKey = std::move(key);
  m->tls.reset(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!m->tls) return fail(tlsErrorText());
  // Reads take whole TLS records, not a header and then a body.
  SSL_CTX_set_read_ahead(m->tls.get(), 1);
  m->certificates = std::make_shared<CertificateStock>(m->privateKey);
  return std::shared_ptr<const ServerKey::Material>(std::move(m));
}

}  // namespace

void SetServerKeyBits(int bits) { keyBits = bits; }

Result<TlsCertificate> ServerKey::Material::SessionCertificate() const { return certificates->Take(); }

ServerKey::ServerKey() {
  // The size is read here, on the constructing thread, so a later SetServerKeyBits cannot change a
  // search already started.
  thread_ = std::jthread([this, bits = keyBits.load()](std::stop_token stop) { search(stop, bits); });
}

ServerKey::~ServerKey() { Stop(); }

void ServerKey::Stop() {
  thread_.request_stop();
  // The join comes before the lock because search takes mu_ as its last step, and holding it here
  // would deadlock. A call from the search thread itself skips the join, which could never finish.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard lock(mu_);
  if (material_) material_->certificates->Stop();
  else if (!failure_) failure_ = Error("stopped");
}

void ServerKey::search(std::stop_token stop, int bits) {
  auto key = GenerateRsaKey(bits, [&] { return stop.stop_requested(); });
  // m starts as a failure and is replaced on the next line when a key was found, so the empty
  // error is never stored.
  Result<std::shared_ptr<const Material>> m = fail("failed to generate RSA key", key ? Error("") : key.error());
  if (key) m = materialFor(std::move(*key));
  std::lock_guard lock(mu_);
  if (m) material_ = std::move(*m);
  else failure_ = m.error();
}

bool ServerKey::Ready() {
  std::lock_guard lock(mu_);
  return material_ != nullptr;
}

std::size_t ServerKey::CertificatesReady() {
  std::lock_guard lock(mu_);
  return material_ ? material_->certificates->Ready() : 0;
}

std::optional<Result<std::shared_ptr<const ServerKey::Material>>> ServerKey::poll() {
  std::lock_guard lock(mu_);
  if (material_) return material_;
  if (failure_) return fail(*failure_);
  return std::nullopt;
}

asio::awaitable<Result<std::shared_ptr<const ServerKey::Material>>> ServerKey::Wait(std::function<bool()> cancelled) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    // Asked before `cancelled`, so a key already found is handed over even to a cancelled session.
    if (auto found = poll()) co_return std::move(*found);
    if (cancelled && cancelled()) co_return fail("cancelled");
    pause.expires_after(kKeyPoll);
    boost::system::error_code ec;
    // A timer error lands in ec instead of being thrown, and the loop simply goes round again.
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace ombrix::sidecars::mysql
