#pragma once
// Names of the secrets the agent keeps.
#include <array>
#include <string_view>

namespace ombrix::auth {

using Key = std::string_view;

namespace keys {
inline constexpr Key Token = "token";
inline constexpr Key TokenExpiresAt = "token.expires_at";
inline constexpr Key UserID = "user.id";
inline constexpr Key UserEmail = "user.email";
inline constexpr Key UserName = "user.name";
inline constexpr Key UserOrgId = "user.org_id";
inline constexpr Key DBUsername = "db_username";
inline constexpr Key DBPassword = "db_password";
inline constexpr Key SSHKey = "ssh_key";
inline constexpr Key DeviceTrustPrivateKey = "device_trust_private_key";

// Every key, in the order a sign-out removes them.
inline constexpr std::array<Key, 10> All = {
    Token,      TokenExpiresAt, UserID, UserEmail, UserName,
    UserOrgId,  DBUsername,     DBPassword, SSHKey, DeviceTrustPrivateKey,
};
}  // namespace keys

}  // namespace ombrix::auth
