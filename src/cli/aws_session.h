#pragma once
// What a call to an AWS service needs from the user's AWS environment: credentials from the
// usual chain and the service's endpoint in a region.
#include <string>

#include "core/error.h"

namespace ombrix::cli {

struct AwsCredentials {
  std::string AccessKeyID, SecretAccessKey, SessionToken;
};

struct AwsSession {
  std::string Region;
  std::string Endpoint;  // base URL of the service
  AwsCredentials Credentials;
};

// Credentials: AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY (and AWS_SESSION_TOKEN), else the
// profile (AWS_PROFILE, default "default") in the shared credentials file
// (AWS_SHARED_CREDENTIALS_FILE, default ~/.aws/credentials), else in the config file
// (AWS_CONFIG_FILE, default ~/.aws/config). Endpoint: AWS_ENDPOINT_URL_<SERVICE>, else
// AWS_ENDPOINT_URL, else the service's regional endpoint. service: lower case ("kms").
Result<AwsSession> newAwsSession(const std::string& region, const std::string& service);

}  // namespace ombrix::cli
