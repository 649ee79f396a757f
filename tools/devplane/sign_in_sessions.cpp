/*
 * Keeps sign-in sessions in memory and makes the random ids, codes and tokens for them. A session
 * starts with open, is found by id or code, and leaves Pending once through approve or deny.
 * Public operations lock mu_ and then go through lookup, which also drops expired sessions.
 */
#include "devplane/sign_in_sessions.h"

#include <cstdio>
#include <vector>

#include <openssl/rand.h>

namespace ombrix::devplane {
namespace {

std::vector<unsigned char> randomBytes(std::size_t n) {
  std::vector<unsigned char> out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();  // no entropy: nothing safe to hand out
  return out;
}

}  // namespace

std::string randomUuid() {
  auto b = randomBytes(16);
  // Sets the version 4 and variant bits of a random UUID: 0xff becomes 0x4f here and 0xbf in b[8].
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// Returns two hex digits per byte, so the string is twice as long as the count passed in.
std::string randomToken(std::size_t bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : randomBytes(bytes)) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string randomCode() {
  static const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32 symbols: no 0/O, 1/I
  std::string out;
  for (unsigned char c : randomBytes(8)) {
    if (out.size() == 4) out += '-';
    // 256 is a multiple of 32, so the remainder favours no symbol. Byte 200 gives index 8, 'J'.
    out += alphabet[c % alphabet.size()];
  }
  return out;
}

SignInSession SignInSessions::open(TimePoint now) {
  std::lock_guard lock(mu_);
  SignInSession s;
  s.id = randomUuid();
  // Draws again while a live session matches, since a shared code would make lookup ambiguous.
  do {
    s.code = randomCode();
  } while (lookup(s.code, now));
  s.createdAt = now;
  byId_[s.id] = s;
  return s;
}

// Takes no lock, so the caller must hold mu_. The returned pointer refers into byId_ and must not
// be used after the lock is released. A session exactly kLifetime old still matches.
SignInSession* SignInSessions::lookup(std::string_view key, TimePoint now) {
  // Old sessions go first so that neither their ids nor their codes match again.
  for (auto it = byId_.begin(); it != byId_.end();)
    it = now - it->second.createdAt > kLifetime ? byId_.erase(it) : std::next(it);
  if (auto it = byId_.find(std::string(key)); it != byId_.end()) return &it->second;
  for (auto& [id, s] : byId_)
    if (s.code == key) return &s;
  return nullptr;
}

std::optional<SignInSession> SignInSessions::find(std::string_view key, TimePoint now) const {
  std::lock_guard lock(mu_);
  // The cast is needed because lookup erases expired entries even for this const read.
  auto* s = const_cast<SignInSessions*>(this)->lookup(key, now);
  if (!s) return std::nullopt;
  return *s;
}

bool SignInSessions::approve(std::string_view key, const std::string& userId, const std::string& token,
                             TimePoint expiresAt, TimePoint now) {
  std::lock_guard lock(mu_);
  auto* s = lookup(key, now);
  // A decided session is never changed again, so a second approval can't replace the user or
  // token.
  if (!s || s->status != SignInStatus::Pending) return false;
  s->status = SignInStatus::Approved;
  s->userId = userId;
  s->token = token;
  s->tokenExpiresAt = expiresAt;
  return true;
}

bool SignInSessions::deny(std::string_view key, TimePoint now) {
  std::lock_guard lock(mu_);
  auto* s = lookup(key, now);
  if (!s || s->status != SignInStatus::Pending) return false;
  s->status = SignInStatus::Denied;
  return true;
}

}  // namespace ombrix::devplane
