#pragma once
// What the development control plane knows: users and their credentials, resources,
// keys and settings. Loaded from a YAML state file or built directly by tests.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "devplane/time_text.h"

namespace ombrix::devplane {

struct User {
  std::string id;
  std::string orgId;
  std::string username;
  std::string email;
  std::string firstName;
  std::string lastName;
};

// A sign-in token accepted in "X-Ombrix-Auth-Token" until expiresAt.
struct Token {
  std::string token;
  std::string userId;
  TimePoint expiresAt = TimePoint::max();
};

// A key accepted in "X-API-Key".
struct ApiKey {
  std::string key;
  std::string userId;
};

struct LinkedConnector {
  std::string id;
  std::string name;
  std::string hostname;
  std::int64_t listenerPort = 0;
  std::string listenerId;
  std::int32_t priority = 0;
};

struct LinkedSidecar {
  std::string id;
  std::string name;
  std::string hostname;
  std::int64_t linkedPort = 0;
  std::string linkId;
  bool linkedPortUseSmartRouting = false;
};

struct HealthCheck {
  std::string id;
  std::string database;
  bool terminationProtection = false;
};

struct EcsContainer {
  std::string id;
  std::string clusterArn;
  std::string serviceName;
  std::string taskArn;
  std::string containerArn;
  std::string containerName;
  std::string runtimeId;
};

struct Resource {
  std::string id;
  std::string name;
  std::string hostname;
  std::string technology;
  std::int64_t port = 0;
  std::string provider;
  std::vector<LinkedConnector> linkedConnectors;
  std::vector<LinkedSidecar> linkedSidecars;
  std::optional<HealthCheck> healthCheck;
  std::vector<EcsContainer> containers;  // container resources only
};

// A Connector that reaches S3; matched by bucket ("*" = any bucket) or by AWS account.
struct S3Access {
  std::string bucket;
  std::string accountId;
  std::string accountName;
  std::string connectorId;
  std::string connectorName;
  std::string connectorHostname;
  std::int64_t connectorPort = 0;
};

struct DatabaseCredentials {
  std::string username;
  std::string password;
  std::string hashedPassword;
  std::string orgId;  // empty: the caller's org
  std::chrono::seconds lifetime{3600};
};

enum class MfaStatus { Unspecified = 0, Started = 1, Completed = 2, Failed = 3 };

struct MfaChallenge {
  std::string id;
  std::string userId;  // empty: shown to every user
  MfaStatus status = MfaStatus::Started;
  std::string userMessage;
  std::string sessionId;
  std::string requestId;
  std::string errorMessage;  // set when the client reports a failure
  TimePoint createdAt{};
  TimePoint updatedAt{};
};

// DryRunPolicies answer: the first rule whose given matchers all equal the request wins.
struct PolicyRule {
  std::string ruleType;       // "POLICY_RULE_TYPE_PRE", ...
  std::string resource;       // resource name
  std::string datastore;      // datastore name
  std::string statementType;  // "SELECT", ...
  std::string dbName;
  std::vector<std::int32_t> results;  // PolicyType values, repetitions kept
};

struct State {
  std::vector<User> users;
  std::vector<Token> tokens;
  std::vector<ApiKey> apiKeys;

  // Sign-in: lifetime of the tokens it issues and the user it signs in by default
  // (empty: the first user).
  std::chrono::seconds signInTokenLifetime{24 * 3600};
  std::string signInUser;

  std::vector<Resource> resources;
  std::vector<S3Access> s3Accesses;

  std::string serverTlsConfig;
  std::string connectorTlsCaBundle;
  std::map<std::string, std::string> sidecarHostnames;
  std::map<std::string, std::string> connectorHostnames;
  std::map<std::string, bool> featureFlags;

  DatabaseCredentials databaseCredentials;
  std::string sshKey;  // PEM; empty: one is generated at start
  std::map<std::string, std::string> deviceTrustKeys;  // device id → PEM; others generated on request

  std::vector<MfaChallenge> mfaChallenges;

  std::vector<std::int32_t> policyDefault{1};  // POLICY_TYPE_ALLOW
  std::vector<PolicyRule> policyRules;

  const User* findUser(std::string_view id) const;
  const Resource* findResource(std::string_view name) const;
};

// Parses the YAML state format (see example-state.yaml). Relative "*_file" paths are
// read against baseDir; "expires_in" durations count from now.
Result<State> parseState(std::string_view yaml, const std::string& baseDir = ".", TimePoint now = Clock::now());
Result<State> loadStateFile(const std::string& path, TimePoint now = Clock::now());

}  // namespace ombrix::devplane
