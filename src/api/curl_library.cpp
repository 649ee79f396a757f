/*
 * Binds the libcurl functions from libcurl.so.4 into one CurlLibrary table at run time and
 * initialises the library before the table is handed out. The outcome of the first load is kept
 * for the whole process, so all callers share one table, or one error.
 */
#include "api/curl_library.h"

#include "core/shared_library.h"

namespace ombrix::api {
namespace {

Result<CurlLibrary> load() {
  auto c = SharedLibrary::LoadTable<CurlLibrary>("libcurl.so.4", [](CurlLibrary& c, auto bind) {
    bind(c.easyInit, "curl_easy_init");
    bind(c.easySetopt, "curl_easy_setopt");
    bind(c.easyPerform, "curl_easy_perform");
    bind(c.easyGetinfo, "curl_easy_getinfo");
    bind(c.easyCleanup, "curl_easy_cleanup");
    bind(c.easyStrerror, "curl_easy_strerror");
    bind(c.slistAppend, "curl_slist_append");
    bind(c.slistFreeAll, "curl_slist_free_all");
    bind(c.globalInit, "curl_global_init");
  });
  if (!c) return fail("cannot load libcurl", c.error());
  // Once, before any handle exists: it is not safe beside other threads' curl calls.
  if (CURLcode rc = c->globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return fail("cannot initialise libcurl: " + std::string(c->easyStrerror(rc)));
  return c;
}

}  // namespace

Result<const CurlLibrary*> curlLibrary() {
  // A function-local static is initialised by one thread while others wait, which keeps
  // curl_global_init to a single call. A failed load is kept too and not tried again.
  static const Result<CurlLibrary> loaded = load();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace ombrix::api
