/*
 * Fetches a published version text over HTTP, compares it with the running version and keeps the
 * outcome for other threads. The background loop runs one round after another; a round fetches
 * first, then stores the text and the flag under the mutex that the two getters also take. A
 * failed round leaves the stored state as it was.
 */
#include "agent/update.h"

#include <chrono>

#include "core/log.h"
#include "core/stop_wait.h"

namespace ombrix::agent {
namespace {

constexpr auto kCheckInterval = std::chrono::seconds(60);

// Cuts white space at both ends only: " 0.5.5\n" gives "0.5.5", and a text of nothing but blanks
// gives an empty string.
std::string trimmed(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string versionFileUrl(const std::string& assetsBaseUrl) {
  std::string base = assetsBaseUrl;
  while (base.ends_with('/')) base.pop_back();
  return base + "/desktop-app/VERSION";
}

Update::Update(std::string current, std::string versionUrl, std::shared_ptr<api::HttpTransport> http)
    : currentVersion(std::move(current)), versionUrl_(std::move(versionUrl)), http_(std::move(http)) {}

Result<std::string> Update::getLatestVersionFromAPI() const {
  api::HttpRequest req;
  req.method = "GET";
  req.url = versionUrl_;
  auto resp = http_->RoundTrip(req);
  if (!resp) {
    log::error("Error fetching latest version", resp.error());
    return fail(resp.error());
  }
  if (resp->status != 200) {
    std::string text = "HTTP request failed with status code: " + std::to_string(resp->status);
    log::error(text, {{"status_code", resp->status}});
    return fail(text);
  }
  std::string version = trimmed(resp->body);
  // An empty text would differ from the current version and raise the flag in checkOnce, so it is
  // turned into an error here.
  if (version.empty()) return fail("version string is empty");
  return version;
}

void Update::checkOnce() {
  // Fetched before the lock is taken, so a slow request never holds up the getters.
  auto latest = getLatestVersionFromAPI();
  if (!latest) {
    log::error("Error when trying to get latest version", latest.error());
    return;
  }
  std::lock_guard lock(mu);
  latestVersion = *latest;
  log::debug("Latest Version: " + latestVersion + ", Current Version: " + currentVersion);
  // Any difference counts, not only a newer version: the published build is the one to run.
  if (latestVersion != currentVersion) {
    newVersionAvailable = true;
    log::debug("NewVersionAvailable Updated to: true");
  }
}

void Update::BackgroundVersionCheck(std::stop_token stop) {
  do {
    checkOnce();
  } while (waitFor(stop, kCheckInterval));
}

bool Update::IsNewVersionAvailable() const {
  std::lock_guard lock(mu);
  return newVersionAvailable;
}

std::string Update::GetLatestVersion() const {
  std::lock_guard lock(mu);
  return latestVersion;
}

}  // namespace ombrix::agent
