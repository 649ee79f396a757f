/*
 * Builds the region, endpoint and credentials for calls to an AWS service. newAwsSession checks
 * the region first, then walks credentialChain, then picks the endpoint. The chain tries the
 * environment, then the credentials file, then the config file, and stops at the first source that
 * holds both key ID and secret. Sources are never mixed. Nothing is cached: a new call reads the
 * environment again.
 */
#include "cli/aws_session.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "core/paths.h"

namespace ombrix::cli {
namespace {

using Section = std::map<std::string, std::string>;

// An unset variable and one set to nothing both give "", so callers treat them alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The keys of one section of an AWS tools INI file; nullopt when the file or section is absent.
// Indented lines continue a nested setting (s3 = ...) and are not credentials.
std::optional<Section> readSection(const std::string& path, const std::string& wanted) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::optional<Section> found;
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    // Tested on the raw line, since trim would remove the indent that marks a nested setting.
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t.front() == '[') {
      // The first section of a name wins, as in the tools.
      if (found && inside) return found;
      // A lone "[" fails the first test, so substr is never given a length that wrapped below
      // zero.
      inside = t.back() == ']' && trim(t.substr(1, t.size() - 2)) == wanted;
      if (inside) found.emplace();
      continue;
    }
    if (!inside) continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so a value may contain more of them; emplace keeps the first of
    // repeated keys.
    found->emplace(lower(trim(t.substr(0, eq))), trim(t.substr(eq + 1)));
  }
  return found;
}

// A missing session token is fine and stays empty; without a key ID or secret the whole section
// counts as absent, and the chain moves on.
std::optional<AwsCredentials> fromSection(const std::optional<Section>& s) {
  if (!s) return std::nullopt;
  auto get = [&](const char* k) {
    auto it = s->find(k);
    return it == s->end() ? std::string() : it->second;
  };
  AwsCredentials c{get("aws_access_key_id"), get("aws_secret_access_key"), get("aws_session_token")};
  if (c.AccessKeyID.empty() || c.SecretAccessKey.empty()) return std::nullopt;
  return c;
}

Result<std::string> underHome(const char* variable, const char* relative) {
  if (std::string set = env(variable); !set.empty()) return paths::expandTilde(set);
  auto home = paths::homeDir();
  if (!home) return fail(home.error());
  return *home + "/" + relative;
}

Result<AwsCredentials> credentialChain() {
  AwsCredentials fromEnv{env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), env("AWS_SESSION_TOKEN")};
  if (!fromEnv.AccessKeyID.empty() && !fromEnv.SecretAccessKey.empty()) return fromEnv;

  std::string profile = env("AWS_PROFILE");
  if (profile.empty()) profile = env("AWS_DEFAULT_PROFILE");
  if (profile.empty()) profile = "default";

  auto credentialsFile = underHome("AWS_SHARED_CREDENTIALS_FILE", ".aws/credentials");
  if (!credentialsFile) return fail(credentialsFile.error());
  if (auto c = fromSection(readSection(*credentialsFile, profile))) return *c;

  auto configFile = underHome("AWS_CONFIG_FILE", ".aws/config");
  if (!configFile) return fail(configFile.error());
  // The config file names sections "[profile ops]" but plain "[default]", so the prefix is added
  // to every other name.
  if (auto c = fromSection(readSection(*configFile, profile == "default" ? profile : "profile " + profile))) return *c;

  return fail("no AWS credentials found: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or profile \"" + profile +
              "\" in " + *credentialsFile);
}

// The region becomes part of a host name and of the signature's scope: only the form of AWS
// region names is let through.
bool validRegion(const std::string& r) {
  if (r.empty() || r.size() > 64 || r.front() == '-' || r.back() == '-') return false;
  // Dots, slashes and @ are refused too, as they could turn the region into another host or path
  // in the URL.
  return std::all_of(r.begin(), r.end(), [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-'; });
}

bool truthy(const std::string& v) { return lower(v) == "true"; }

std::string endpointFor(const std::string& region, const std::string& service) {
  if (!truthy(env("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS"))) {
    std::string upper = service;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // For "kms" this reads AWS_ENDPOINT_URL_KMS, which goes before the general variable; a URL
    // found is returned as it stands, region unused.
    if (std::string url = env(("AWS_ENDPOINT_URL_" + upper).c_str()); !url.empty()) return url;
    if (std::string url = env("AWS_ENDPOINT_URL"); !url.empty()) return url;
  }
  // China regions use a domain of their own, so the host for "cn-north-1" ends in
  // amazonaws.com.cn.
  std::string domain = region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
  return "https://" + service + "." + region + "." + domain;
}

}  // namespace

Result<AwsSession> newAwsSession(const std::string& region, const std::string& service) {
  if (!validRegion(region)) return fail("invalid AWS region \"" + region + "\"");
  auto creds = credentialChain();
  if (!creds) return fail(creds.error());
  return AwsSession{region, endpointFor(region, service), std::move(*creds)};
}

}  // namespace ombrix::cli
