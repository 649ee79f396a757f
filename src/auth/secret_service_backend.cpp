#include "auth/secret_service_backend.h"

#include <libsecret/secret.h>

#include <memory>

namespace ombrix::auth {
namespace {

SecretSchema makeSchema() {
  SecretSchema s{};  // the reserved fields stay zero
  s.name = kSecretSchemaName;
  s.flags = SECRET_SCHEMA_NONE;
  s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

const SecretSchema* schema() {
  static const SecretSchema s = makeSchema();
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Failures to reach a Secret Service at all (no bus, nothing that can be
// activated, no answer) are told apart from errors the service reports.
bool unreachable(const GError* e) {
  if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_CANCELLED;
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

Error toError(const GError* e) {
  std::string message = e->message ? e->message : "unknown error";
  if (unreachable(e)) {
    // libsecret keeps its service proxy, bound to the bus connection and owner it first met; once
    // those are gone it must be dropped, or a Secret Service that comes back is never seen.
    secret_service_disconnect();
    return Error("secret service unavailable: " + message);
  }
  return Error("secret service: " + message);
}

}  // namespace

SecretServiceBackend::SecretServiceBackend(std::string service) : service_(std::move(service)) {}

std::string SecretServiceBackend::label(Key key) const { return service_ + ":" + std::string(key); }

Result<std::string> SecretServiceBackend::get(Key key) {
  const std::string target = label(key);
  const std::string user(key);
  GError* raw = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "target", target.c_str(),
                                                    "username", user.c_str(), nullptr));
  ErrorPtr err(raw);
  if (err) return fail(toError(err.get()));
  if (!value) return fail(std::string(kSecretNotFound));
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::string(data, length);
}

Status SecretServiceBackend::set(Key key, std::string_view value) {
  if (value.size() > kMaxSecretBytes || service_.size() >= kMaxServiceBytes) {
    return fail(std::string(kSecretTooBig));
  }
  const std::string target = label(key);
  const std::string user(key);
  const std::string bytes(value);
  ValuePtr secret(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain"));
  GError* raw = nullptr;
  secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), secret.get(), nullptr,
                                    &raw, "target", target.c_str(), "username", user.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return fail(toError(err.get()));
  return {};
}

Status SecretServiceBackend::remove(Key key) {
  const std::string target = label(key);
  const std::string user(key);
  GError* raw = nullptr;
  // One call: "nothing removed" is the same answer a read would have given, without the race.
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw, "target", target.c_str(), "username",
                                                user.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return fail(toError(err.get()));
  if (!removed) return fail(std::string(kSecretNotFound));
  return {};
}

}  // namespace ombrix::auth
