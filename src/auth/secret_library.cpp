/*
 * Fills one table of libsecret and GLib function pointers on the first call and hands every caller
 * a pointer to that same table.
 */
#include "auth/secret_library.h"

#include "core/shared_library.h"

namespace ombrix::auth {

Result<const SecretLibrary*> secretLibrary() {
  // GLib's and GIO's symbols are found through libsecret's own dependencies.
  static const Result<SecretLibrary> loaded =
      SharedLibrary::LoadTable<SecretLibrary>("libsecret-1.so.0", [](SecretLibrary& s, auto bind) {
        bind(s.passwordLookupBinarySync, "secret_password_lookup_binary_sync");
        bind(s.passwordStoreBinarySync, "secret_password_store_binary_sync");
        bind(s.passwordClearSync, "secret_password_clear_sync");
        bind(s.valueNew, "secret_value_new");
        bind(s.valueGet, "secret_value_get");
        bind(s.valueUnref, "secret_value_unref");
        bind(s.serviceDisconnect, "secret_service_disconnect");
        bind(s.errorFree, "g_error_free");
        bind(s.ioErrorQuark, "g_io_error_quark");
        bind(s.dbusErrorQuark, "g_dbus_error_quark");
      });
  // The static keeps a failed load as well as a good one, so later calls return the same error
  // without trying again. The pointer refers into the static, so callers must not free it.
  if (!loaded) return fail("cannot load libsecret", loaded.error());
  return &*loaded;
}

}  // namespace ombrix::auth
