#pragma once
// Learns whether a newer release is published; read by the tray and the IPC handler.
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "api/http_transport.h"
#include "core/error.h"

namespace ombrix::agent {

class Update {
 public:
  // versionUrl: the assets base URL + "/desktop-app/VERSION".
  Update(std::string currentVersion, std::string versionUrl, std::shared_ptr<api::HttpTransport> http);

  // First round at once, then every 60 s, until stop is requested.
  void BackgroundVersionCheck(std::stop_token stop);
  // One round of the check.
  void checkOnce();
  bool IsNewVersionAvailable() const;
  std::string GetLatestVersion() const;

  Result<std::string> getLatestVersionFromAPI() const;

 private:
  mutable std::mutex mu;
  std::string currentVersion;
  std::string latestVersion;
  bool newVersionAvailable = false;

  std::string versionUrl_;
  std::shared_ptr<api::HttpTransport> http_;
};

std::string versionFileUrl(const std::string& assetsBaseUrl);

}  // namespace ombrix::agent
