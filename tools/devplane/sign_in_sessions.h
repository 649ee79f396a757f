#pragma once
// Browser sign-in sessions: opened by StartAuth, finished on the sign-in page, polled by ContinueAuth.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "devplane/time_text.h"

namespace ombrix::devplane {

enum class SignInStatus { Pending, Approved, Denied };

struct SignInSession {
  std::string id;    // session_id, polled by the client
  std::string code;  // the code shown to the user; travels in the sign-in URL
  SignInStatus status = SignInStatus::Pending;
  std::string userId;  // set on approval
  std::string token;   // issued on approval
  TimePoint tokenExpiresAt{};
  TimePoint createdAt{};
};

class SignInSessions {
 public:
  // Sessions not finished within this time read as gone.
  static constexpr std::chrono::minutes kLifetime{15};

  SignInSession open(TimePoint now);
  // By session id or by code.
  std::optional<SignInSession> find(std::string_view idOrCode, TimePoint now) const;
  // Pending sessions only; false when the session is unknown, expired or already finished.
  bool approve(std::string_view idOrCode, const std::string& userId, const std::string& token, TimePoint expiresAt,
               TimePoint now);
  bool deny(std::string_view idOrCode, TimePoint now);

 private:
  SignInSession* lookup(std::string_view idOrCode, TimePoint now);
  mutable std::mutex mu_;
  std::map<std::string, SignInSession> byId_;
};

// Random texts from the secure random source.
std::string randomUuid();
std::string randomToken(std::size_t bytes);  // lower-case hex
std::string randomCode();                    // "ABCD-EFGH": unambiguous letters and digits, URL-safe

}  // namespace ombrix::devplane
