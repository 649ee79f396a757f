#pragma once
// The web app's sign-in page: "/auth/cli?desktop_app_token=CODE" shows the code and lets the
// user approve (or deny) the waiting session.
#include "devplane/control_plane.h"
#include "devplane/http_server.h"

namespace ombrix::devplane {

HttpResponse serveSignInPage(ControlPlane& plane, const HttpRequest& request);

std::string htmlEscape(std::string_view text);

}  // namespace ombrix::devplane
