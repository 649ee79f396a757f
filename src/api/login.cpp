// The browser sign-in flow of ControlPlaneClient.
#include <ostream>

#include "api/client.h"
#include "core/log.h"
#include "core/request_timeout.h"

namespace ombrix::api {
namespace {

constexpr auto kLoginLimit = std::chrono::seconds(300);
constexpr auto kPollWait = std::chrono::seconds(1);
constexpr auto kErrorWait = std::chrono::seconds(5);

// Like every other control-plane call, so a control plane that accepts and then says nothing
// cannot hold the sign-in (the tray's thread) for good.
Context callContext() { return Context::WithTimeout(RequestTimeout()); }

}  // namespace

bool ControlPlaneClient::Login() const {
  auto session = StartAuth(callContext());
  if (!session) {
    log::error("Error in initAuth", session.error());
    return false;
  }

  // The token goes in as issued: the control plane hands out URL-safe tokens.
  std::string url = webUrl_ + "/auth/cli?desktop_app_token=" + session->Token;
  std::ostream& out = *login_.out;
  if (auto opened = login_.opener->Open(url); !opened)
    out << "Error opening browser, please open the following URL in your browser: " << url << "\n";
  out << "Waiting..." << std::endl;

  auto start = login_.now();
  while (login_.now() - start < kLoginLimit) {
    auto progress = ContinueAuth(callContext(), session->SessionID);
    if (!progress) {
      login_.sleep(kErrorWait);
      continue;
    }
    login_.sleep(kPollWait);
    if (progress->Status != "success") continue;

    out << "You are now logged in" << std::endl;
    if (auto st = authClient_->SetSecret("token", progress->Token); !st)
      log::error("Error in Auth.SetSecret", st.error());
    if (auto st = authClient_->SetSecret("token.expires_at", progress->ExpiresAt); !st)
      log::error("Error in Auth.SetSecret", st.error());
    if (auto st = authClient_->SetUser(progress->User); !st) log::error("Error in Auth.SetUser", st.error());
    return true;
  }
  return false;
}

}  // namespace ombrix::api
