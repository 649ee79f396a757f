#pragma once
// The answer to an MD5 password request.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix::sidecars::postgres {

// "md5" + hex(MD5(hex(MD5(password + user)) + salt)).
std::string computeMD5Password(std::string_view user, std::string_view password,
                               const std::array<std::uint8_t, 4>& salt);

}  // namespace ombrix::sidecars::postgres
