#pragma once
// What MongoDB's SCRAM salts in place of the password: for SCRAM-SHA-1 its digest of user
// and password, for SCRAM-SHA-256 the password itself.
#include <string>
#include <string_view>

namespace ombrix::sidecars::mongodb::codec {

// Lowercase hex MD5 of "user:mongo:password".
std::string MongoPasswordDigest(std::string_view user, std::string_view password);

// The password text a SCRAM exchange of `mechanism` uses for these credentials.
std::string scramPasswordText(std::string_view mechanism, std::string_view user, std::string_view password);

}  // namespace ombrix::sidecars::mongodb::codec
