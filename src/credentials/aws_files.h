#pragma once
// The AWS command-line tools' shared files, pointed at the platform under the profile "ombrix".
// Both files are edited only when the user already has them; nothing here creates them.
#include <iostream>
#include <string>

#include "core/error.h"

namespace ombrix::credentials {

// ~/.aws/credentials and ~/.aws/config.
Result<std::string> AwsCredentialsFilePath();
Result<std::string> AwsConfigFilePath();

// Section "ombrix": "aws_access_key_id" and "aws_secret_access_key". A file that cannot be
// read as INI is left untouched: "Fail to read file: <error>" goes to `out` and the error
// is returned.
Status LoadAndSaveCredentials(const std::string& username, const std::string& password,
                              std::ostream& out = std::cout);
// Section "profile ombrix": "region" = "us-east-1", whatever the user had chosen.
Status LoadAndSaveConfig(std::ostream& out = std::cout);

}  // namespace ombrix::credentials
