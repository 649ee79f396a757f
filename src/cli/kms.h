#pragma once
// The one AWS KMS operation the command line needs, signed with Signature Version 4.
#include <string>

#include "core/error.h"

namespace ombrix::cli {

// One KMS Decrypt call for the key in the region, with the credentials of the user's AWS
// environment (see newAwsSession); returns the plaintext data key.
Result<std::string> DecryptDataKey(const std::string& keyID, const std::string& region,
                                   const std::string& encryptedKey);

}  // namespace ombrix::cli
