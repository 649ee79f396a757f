#pragma once
// libcurl, loaded on first use: a process that makes no HTTP call never maps it and the dozens
// of libraries it depends on.
#include <curl/curl.h>

#include "core/error.h"

namespace ombrix::api {

// The libcurl calls this program makes.
struct CurlLibrary {
  decltype(&::curl_easy_init) easyInit;
  decltype(&::curl_easy_setopt) easySetopt;
  decltype(&::curl_easy_perform) easyPerform;
  decltype(&::curl_easy_getinfo) easyGetinfo;
  decltype(&::curl_easy_cleanup) easyCleanup;
  decltype(&::curl_easy_strerror) easyStrerror;
  decltype(&::curl_slist_append) slistAppend;
  decltype(&::curl_slist_free_all) slistFreeAll;
  decltype(&::curl_global_init) globalInit;
};

// Loaded and globally initialised once per process; the error says why it could not be.
Result<const CurlLibrary*> curlLibrary();

}  // namespace ombrix::api
