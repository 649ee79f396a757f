#pragma once
// Browser sign-in from the command line.
#include <chrono>
#include <string>

#include "cli/command.h"

namespace ombrix::cli {

inline constexpr std::chrono::seconds kLoginWindow{300};
inline constexpr std::chrono::seconds kLoginErrorWait{5};
inline constexpr std::chrono::seconds kLoginPollWait{1};

// "<base>/auth/cli?desktop_app_token=<code>", the code percent-encoded.
std::string signInUrl(const std::string& webUrl, const std::string& code);

CommandStatus authLogin(Context& c);

}  // namespace ombrix::cli
