/*
 * Signs a user in through the browser while the command polls for the result. authLogin starts a
 * session over RPC, shows its token as the code, builds the URL from that same token, then asks
 * about the session by its ID until it succeeds or the window ends. Only a successful answer
 * reaches storeSignIn. The clock, sleep, prompt, browser and clipboard come from the context's
 * runtime.
 */
#include "cli/auth_login.h"

#include <cctype>

#include "auth/keys.h"
#include "cli/ansi.h"
#include "core/log.h"

namespace ombrix::cli {
namespace {

// Keeps letters, digits and - _ . ~ and turns each other byte into % and two upper-case hex
// digits, so "a+b" becomes "a%2Bb".
std::string percentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, since a negative char would be invalid for isalnum and would index outside hex.
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(hex[ch >> 4]);
      out.push_back(hex[ch & 15]);
    }
  }
  return out;
}

void showCode(Context& c, const std::string& code) {
  auto& clipboard = *c.rt.clipboard;
  bool copied = false;
  if (clipboard.Init()) {
    // A failed copy must not be announced as done.
    auto st = clipboard.Write(code);
    if (!st) log::warn("Failed to copy the auth code to the clipboard", st.error());
    copied = bool(st);
  }
  c.out() << "Your auth code is: " << green(code);
  if (copied) c.out() << " and it has been copied to your clipboard.";
  c.out() << std::endl;
}

// Each step runs even if an earlier one failed; failures are only logged. LoggedIn comes last,
// after the token, expiry and user have been sent.
void storeSignIn(ipc::Ipc& rpc, const ipc::ContinueAuthResponse& r) {
  if (auto st = rpc.SetSecret(std::string(auth::keys::Token), r.Token); !st)
    log::error("Error in Auth.SetSecret", st.error());
  if (auto st = rpc.SetSecret(std::string(auth::keys::TokenExpiresAt), r.ExpiresAt); !st)
    log::error("Error in Auth.SetSecret", st.error());
  if (auto st = rpc.SetUser(r.User); !st) log::error("Error in Auth.SetUser", st.error());
  if (auto st = rpc.LoggedIn(); !st) log::error("Error in LoggedIn", st.error());
}

}  // namespace

std::string signInUrl(const std::string& webUrl, const std::string& code) {
  return webUrl + "/auth/cli?desktop_app_token=" + percentEncode(code);
}

CommandStatus authLogin(Context& c) {
  auto& rpc = c.cli.rpcClient;
  auto& rt = c.rt;
  if (c.cli.usingApiKey) {
    c.err() << "You are using an API key and are already logged in." << std::endl;
    return {};
  }
  auto session = rpc.StartAuth();
  if (!session) {
    log::error("Error in initAuth", session.error());
    return fail(session.error());
  }
  showCode(c, session->Token);

  std::string url = signInUrl(rt.webUrl, session->Token);
  if (c.cli.headlessAgent) {
    c.out() << "Please open the authorization page in your browser: " << url << std::endl;
  } else {
    // With "yes" set no question is asked; otherwise a prompt that returns an error ends the
    // command before any polling.
    if (!c.Bool("yes"))
      if (auto st = rt.prompt->Confirm("Open the authorization page in your browser and enter the code", true); !st)
        return fail(st.error());
    if (auto st = rt.browser->Open(url); !st) {
      log::debug("Failed to open the browser", {{"error", st.error().text()}});
      c.out() << "Error opening browser. Please open the following URL in your browser: " << url << std::endl;
    }
  }

  c.out() << "Waiting..." << std::endl;
  auto start = rt.now();
  bool loggedIn = false;
  while (rt.now() - start < kLoginWindow) {
    auto progress = rpc.ContinueAuthRaw(session->SessionID);
    // A failed call is retried, not fatal. If every call failed at once, the 5 s wait would allow
    // 60 tries, at 0 to 295 s.
    if (!progress) {
      rt.sleep(kLoginErrorWait);
      continue;
    }
    rt.sleep(kLoginPollWait);
    if (progress->Status == "success") {
      c.out() << "You are now logged in" << std::endl;
      storeSignIn(rpc, *progress);
      loggedIn = true;
      break;
    }
  }
  // Also when the window closed exactly on the limit: an unfinished sign-in is never silent.
  if (!loggedIn) c.err() << red("Error: login timed out after 5 minutes.") << std::endl;
  return {};
}

}  // namespace ombrix::cli
