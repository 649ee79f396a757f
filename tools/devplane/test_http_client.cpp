/*
 * Sends one HTTP request through libcurl and gathers the answer. callProto adds the Connect
 * headers to a serialized message and goes through send, which sets up a fresh handle, performs
 * the request and frees the handle and header list again. A failed transfer is reported in error
 * with status 0.
 */
#include "devplane/test_http_client.h"

#include <curl/curl.h>

namespace ombrix::devplane::testclient {
namespace {

// May run several times for one body, so it appends. Returning less than size * n would make
// libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

TestResponse send(const TestRequest& req) {
  TestResponse out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.error = "curl_easy_init failed";
    return out;
  }
  curl_slist* headers = nullptr;
  bool hasContentType = false;
  for (const auto& [k, v] : req.headers) {
    headers = curl_slist_append(headers, (k + ": " + v).c_str());
    if (findHeader({{k, v}}, "Content-Type") == v) hasContentType = true;
  }
  // A name with nothing after the colon removes a header libcurl would add itself: the form
  // content type here, the wait for 100 Continue below.
  if (!hasContentType && req.method == "POST") headers = curl_slist_append(headers, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // loopback only, whatever the environment says
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    // The size is needed because protobuf bytes can contain zeros, where libcurl would otherwise
    // stop. The body isn't copied, so req must outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (!req.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, req.caFile.c_str());
  if (req.insecure) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    out.error = curl_easy_strerror(rc);
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    char* ct = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
    // ct belongs to the handle, so it is copied before the cleanup.
    if (ct) out.contentType = ct;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

TestResponse callProto(const std::string& baseUrl, const std::string& serviceMethod,
                       const google::protobuf::MessageLite& request, HeaderList headers) {
  headers.emplace_back("Content-Type", "application/proto");
  headers.emplace_back("Connect-Protocol-Version", "1");
  return send({"POST", baseUrl + "/desktop.api.v1." + serviceMethod, headers, request.SerializeAsString()});
}

}  // namespace ombrix::devplane::testclient
