/*
 * Serves the HTML for approving or denying a waiting sign-in. serveSignInPage routes by path and
 * method: a GET on /auth/cli goes to showSession, which renders a form carrying the code in a
 * hidden field, and the POST of that form goes to decide, which changes the session through the
 * ControlPlane. No state is kept here between the two requests, so decide looks the session up
 * again from the posted code. Responses are built by page.
 */
#include "devplane/sign_in_page.h"

namespace ombrix::devplane {
namespace {

const char* kStyle =
    "body{font-family:system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem;color:#222}"
    ".code{font-family:monospace;font-size:2rem;letter-spacing:.2rem;padding:.5rem 1rem;background:#eef;"
    "display:inline-block;border-radius:.3rem}button{font-size:1rem;padding:.5rem 1.5rem;margin-right:.5rem}"
    "select{font-size:1rem;padding:.3rem}";

// Escapes the title but inserts body as raw markup, so callers must pass request or state text
// through htmlEscape first. The policy blocks scripts and outside resources; 'unsafe-inline' is
// needed for the embedded kStyle block, and form-action 'self' lets the form post back to this
// server.
HttpResponse page(int status, const std::string& title, const std::string& body) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                     "</title><style>" + kStyle + "</style></head><body><h1>" + htmlEscape(title) + "</h1>" + body +
                     "</body></html>\n";
  return HttpResponse{status,
                      {{"Content-Type", "text/html; charset=utf-8"},
                       {"Cache-Control", "no-store"},
                       {"X-Frame-Options", "DENY"},
                       {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"}},
                      html};
}

HttpResponse unknownSession() {
  return page(404, "Sign-in link not valid",
              "<p>This sign-in link is unknown or has expired. Start the sign-in again from the Ombrix app.</p>");
}

HttpResponse showSession(ControlPlane& plane, const std::string& code) {
  auto s = plane.session(code);
  // SignInSessions matches a key against ids as well as codes, so the comparison makes sure that
  // the link carries the code and not a session id.
  if (!s || s->code != code) return unknownSession();
  if (s->status == SignInStatus::Approved) return page(200, "Signed in", "<p>You can return to the Ombrix app.</p>");
  if (s->status == SignInStatus::Denied) return page(200, "Sign-in denied", "<p>This sign-in was denied.</p>");

  auto state = plane.state();
  std::string defaultUser = plane.defaultSignInUser();
  std::string body = "<p>Check that the Ombrix app shows this code:</p><p class=\"code\" id=\"code\">" +
                     htmlEscape(code) + "</p><form method=\"post\" action=\"/auth/cli\">" +
                     "<input type=\"hidden\" name=\"desktop_app_token\" value=\"" + htmlEscape(code) + "\">";
  // Without users the form has no user_id field, but the buttons below are still added, so the
  // session can be denied.
  if (state.users.empty()) {
    body += "<p>The state has no users: nobody can sign in.</p>";
  } else {
    body += "<p><label>Sign in as <select name=\"user_id\">";
    for (const auto& u : state.users) {
      // The label falls back to the id when there is no email; the submitted value is the id in
      // both cases.
      std::string label = u.email.empty() ? u.id : u.email;
      body += "<option value=\"" + htmlEscape(u.id) + "\"" + (u.id == defaultUser ? " selected" : "") + ">" +
              htmlEscape(label) + "</option>";
    }
    body += "</select></label></p>";
  }
  body +=
      "<p><button type=\"submit\" name=\"decision\" value=\"approve\">Approve</button>"
      "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button></p></form>";
  return page(200, "Sign in to Ombrix", body);
}

HttpResponse decide(ControlPlane& plane, const HttpRequest& req) {
  // The posted form uses the same name=value&name=value syntax as a query string, so queryParam
  // can read it.
  std::string form = req.body;
  std::string code = queryParam(form, "desktop_app_token");
  std::string decision = queryParam(form, "decision");
  auto s = plane.session(code);
  if (code.empty() || !s || s->code != code) return unknownSession();
  if (decision == "deny") {
    // A refused change is reported as 409 with the error's text, which is escaped because page
    // won't do it.
    if (auto st = plane.deny(code); !st) return page(409, "Sign-in not changed", "<p>" + htmlEscape(st.error().text()) + "</p>");
    return page(200, "Sign-in denied", "<p>The Ombrix app will not be signed in.</p>");
  }
  // An empty decision passes this test and is handled as an approval; other unknown values get 400
  // before the session is touched.
  if (decision != "approve" && !decision.empty()) return page(400, "Bad request", "<p>Unknown decision.</p>");
  if (auto st = plane.approve(code, queryParam(form, "user_id")); !st)
    return page(409, "Sign-in failed", "<p>" + htmlEscape(st.error().text()) + "</p>");
  return page(200, "Signed in", "<p>You can return to the Ombrix app.</p>");
}

}  // namespace

// Works in one pass, so the ampersands it adds are not escaped again: a<b becomes a&lt;b. Both
// quote characters are replaced, which lets the result stand inside a quoted attribute.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

HttpResponse serveSignInPage(ControlPlane& plane, const HttpRequest& req) {
  std::string path = req.path();
  if (path == "/auth/cli") {
    if (req.method == "GET") return showSession(plane, queryParam(req.query(), "desktop_app_token"));
    if (req.method == "POST") return decide(plane, req);
    auto r = page(405, "Method not allowed", "");
    r.headers.emplace_back("Allow", "GET, POST");
    return r;
  }
  // Other methods on "/" fall through to the 404 below; just /auth/cli answers them with 405.
  if (path == "/" && req.method == "GET")
    return page(200, "Ombrix development control plane",
                "<p>Sign-in links look like <code>/auth/cli?desktop_app_token=CODE</code>.</p>");
  return page(404, "Not found", "");
}

}  // namespace ombrix::devplane
