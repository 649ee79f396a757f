#pragma once
// libsecret (with GLib and GIO), loaded on first use: only the agent keeps secrets there, and a
// command-line process never maps the dozen libraries behind it.
#include <libsecret/secret.h>

#include "core/error.h"

namespace ombrix::auth {

// The libsecret and GLib calls the Secret Service back end makes.
struct SecretLibrary {
  decltype(&::secret_password_lookup_binary_sync) passwordLookupBinarySync;
  decltype(&::secret_password_store_binary_sync) passwordStoreBinarySync;
  decltype(&::secret_password_clear_sync) passwordClearSync;
  decltype(&::secret_value_new) valueNew;
  decltype(&::secret_value_get) valueGet;
  decltype(&::secret_value_unref) valueUnref;
  decltype(&::secret_service_disconnect) serviceDisconnect;
  decltype(&::g_error_free) errorFree;
  decltype(&::g_io_error_quark) ioErrorQuark;
  decltype(&::g_dbus_error_quark) dbusErrorQuark;
};

// Loaded once per process; the error says why it could not be.
Result<const SecretLibrary*> secretLibrary();

}  // namespace ombrix::auth
