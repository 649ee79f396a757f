#pragma once
// The AWS command-line tools' shared files, pointed at the platform under the profile "ombrix".
// A missing file reads as empty and is created (0600, in a ~/.aws made 0700), as the tools do;
// the credentials file always ends 0600.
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
// Takes out what the two calls above wrote (a section left empty goes too); other profiles,
// and missing files, stay as they are.
Status RemoveAwsProfile(std::ostream& out = std::cout);

}  // namespace ombrix::credentials
