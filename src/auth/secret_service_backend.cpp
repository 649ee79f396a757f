#include "auth/secret_service_backend.h"

#include <memory>
#include <mutex>

#include "auth/secret_library.h"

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
  const SecretLibrary* lib;
  void operator()(GError* e) const { lib->errorFree(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  const SecretLibrary* lib;
  void operator()(SecretValue* v) const { lib->valueUnref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Failures to reach a Secret Service at all (no bus, nothing that can be
// activated, no answer) are told apart from errors the service reports.
bool unreachable(const SecretLibrary& lib, const GError* e) {
  if (e->domain == lib.ioErrorQuark()) return e->code != G_IO_ERROR_CANCELLED;
  if (e->domain != lib.dbusErrorQuark()) return false;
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

Error toError(const SecretLibrary& lib, const GError* e) {
  std::string message = e->message ? e->message : "unknown error";
  if (unreachable(lib, e)) {
    // libsecret keeps its service proxy, bound to the bus connection and owner it first met; once
    // those are gone it must be dropped, or a Secret Service that comes back is never seen.
    lib.serviceDisconnect();
    return Error("secret service unavailable: " + message);
  }
  return Error("secret service: " + message);
}

// Without libsecret no Secret Service can be reached at all.
Result<const SecretLibrary*> library() {
  auto lib = secretLibrary();
  if (!lib) return fail("secret service unavailable", lib.error());
  return lib;
}

}  // namespace

SecretServiceBackend::SecretServiceBackend(std::string service) : service_(std::move(service)) {
  // GLib sets a type up on its first use, and two threads doing that at once can deadlock: one
  // holds the class lock while it waits for a type the other is registering, which needs that
  // lock. One lookup walks the whole path to the service here, before other threads take it.
  static std::once_flag walked;
  std::call_once(walked, [this] { (void)get("first-use"); });
}

std::string SecretServiceBackend::label(Key key) const { return service_ + ":" + std::string(key); }

Result<std::string> SecretServiceBackend::get(Key key) {
  const std::string target = label(key);
  const std::string user(key);
  auto loaded = library();
  if (!loaded) return fail(loaded.error());
  const SecretLibrary& lib = **loaded;
  GError* raw = nullptr;
  ValuePtr value(lib.passwordLookupBinarySync(schema(), nullptr, &raw, "target", target.c_str(), "username",
                                              user.c_str(), nullptr),
                 ValueUnref{&lib});
  ErrorPtr err(raw, ErrorFree{&lib});
  if (err) return fail(toError(lib, err.get()));
  if (!value) return fail(std::string(kSecretNotFound));
  gsize length = 0;
  const gchar* data = lib.valueGet(value.get(), &length);
  return std::string(data, length);
}

Status SecretServiceBackend::set(Key key, std::string_view value) {
  if (value.size() > kMaxSecretBytes || service_.size() >= kMaxServiceBytes) {
    return fail(std::string(kSecretTooBig));
  }
  const std::string target = label(key);
  const std::string user(key);
  const std::string bytes(value);
  auto loaded = library();
  if (!loaded) return fail(loaded.error());
  const SecretLibrary& lib = **loaded;
  ValuePtr secret(lib.valueNew(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain"), ValueUnref{&lib});
  GError* raw = nullptr;
  lib.passwordStoreBinarySync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), secret.get(), nullptr, &raw,
                              "target", target.c_str(), "username", user.c_str(), nullptr);
  ErrorPtr err(raw, ErrorFree{&lib});
  if (err) return fail(toError(lib, err.get()));
  return {};
}

Status SecretServiceBackend::remove(Key key) {
  const std::string target = label(key);
  const std::string user(key);
  auto loaded = library();
  if (!loaded) return fail(loaded.error());
  const SecretLibrary& lib = **loaded;
  GError* raw = nullptr;
  // One call: "nothing removed" is the same answer a read would have given, without the race.
  gboolean removed = lib.passwordClearSync(schema(), nullptr, &raw, "target", target.c_str(), "username",
                                           user.c_str(), nullptr);
  ErrorPtr err(raw, ErrorFree{&lib});
  if (err) return fail(toError(lib, err.get()));
  if (!removed) return fail(std::string(kSecretNotFound));
  return {};
}

}  // namespace ombrix::auth
