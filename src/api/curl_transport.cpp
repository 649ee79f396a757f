/*
 * Carries one HttpRequest over libcurl and returns the answer as an HttpResponse. RoundTrip checks
 * the context, fetches the shared library table, sets up a fresh easy handle and then blocks in
 * curl_easy_perform. Meanwhile curl calls onHeader, onBody and onProgress with a pointer to the
 * Exchange on RoundTrip's stack, where they collect the answer or note why they stopped it.
 * RoundTrip reads those notes before curl's own result code, which would only say that a callback
 * gave up.
 */
#include "api/curl_transport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "api/curl_library.h"

namespace ombrix::api {
namespace {

struct Exchange {
  const HttpRequest* request = nullptr;
  std::size_t maxBody = 0;
  bool tooLarge = false;
  bool canceled = false;
  HttpResponse response;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  // Counts bytes as curl delivers them, after decompression. A body of exactly maxBody passes; one
  // byte more sets tooLarge.
  if (ex->response.body.size() + n > ex->maxBody) {
    ex->tooLarge = true;
    // Taking fewer bytes than offered makes curl abort the transfer with a write error.
    return 0;
  }
  ex->response.body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100-continue or a proxy CONNECT) starts a new header block.
    ex->response.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    ex->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  // curl calls this during the transfer, and about once a second when nothing moves, so a stop
  // request can take that long to be noticed. A non-zero return aborts the transfer.
  if (ex->request->ctx.stopped()) {
    ex->canceled = true;
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  const CurlLibrary* lib;
  void operator()(CURL* c) const { lib->easyCleanup(c); }
};
struct SlistDeleter {
  const CurlLibrary* lib;
  void operator()(curl_slist* l) const { lib->slistFreeAll(l); }
};

}  // namespace

std::string describeCurlFailure(int curlCode, std::string_view host, std::string_view detail) {
  switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dial tcp: lookup " + std::string(host) + ": no such host";
    case CURLE_OPERATION_TIMEDOUT:
      return kDeadlineExceeded;
    default:
      break;
  }
  auto lib = curlLibrary();
  // The numeric text is the fallback for when libcurl itself could not be loaded.
  std::string text = lib ? (*lib)->easyStrerror(static_cast<CURLcode>(curlCode)) : "curl error " + std::to_string(curlCode);
  // curl's error buffer may hold the same sentence as easyStrerror; it is added only when it says
  // something more.
  if (!detail.empty() && detail != text) text += " (" + std::string(detail) + ")";
  return text;
}

CurlTransport::CurlTransport(std::size_t maxBodyBytes) : maxBody_(maxBodyBytes) {}

Result<HttpResponse> CurlTransport::RoundTrip(const HttpRequest& request) {
  // `Post "url": detail`, the form log readers know from the rest of the platform.
  auto failed = [&](std::string_view detail) {
    std::string verb = request.method;
    // Starts at 1 to keep the first letter, so "POST" becomes "Post".
    for (size_t i = 1; i < verb.size(); ++i) verb[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(verb[i])));
    return fail(verb + " \"" + request.url + "\": " + std::string(detail));
  };
  if (request.ctx.stopped()) return failed(kCanceled);
  long timeoutMs = 0;
  if (request.ctx.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.ctx.deadline -
                                                                      Context::Clock::now());
    // The cast cuts off fractions, so 0.9 ms left counts as 0 and fails here. A zero must not
    // reach curl, where it would mean no timeout at all.
    if (left.count() <= 0) return failed(kDeadlineExceeded);
    timeoutMs = static_cast<long>(std::max<long long>(1, left.count()));
  }

  auto lib = curlLibrary();
  if (!lib) return failed(lib.error().text());
  const CurlLibrary& c = **lib;
  std::unique_ptr<CURL, CurlDeleter> curl(c.easyInit(), CurlDeleter{&c});
  if (!curl) return failed("cannot create an HTTP handle");
  CURL* h = curl.get();

  Exchange ex;
  ex.request = &request;
  ex.maxBody = maxBody_;

  std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{&c});
  auto addHeader = [&](const std::string& line) {
    // Append returns null on failure and leaves the old list intact. On success it returns the
    // head, usually the pointer already held, so ownership is released before the reset; otherwise
    // the reset would free the list just extended.
    curl_slist* next = c.slistAppend(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  // curl reads "Name:" with nothing after it as an order to drop that header; "Name;" is its form
  // for sending one with an empty value.
  for (const auto& [k, v] : request.headers) addHeader(v.empty() ? k + ";" : k + ": " + v);
  // No 100-continue round trip for larger bodies.
  addHeader("Expect:");

  char errbuf[CURL_ERROR_SIZE] = {0};
  c.easySetopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  c.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easySetopt(h, CURLOPT_ERRORBUFFER, errbuf);
  c.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easySetopt(h, CURLOPT_ACCEPT_ENCODING, "");
  c.easySetopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    c.easySetopt(h, CURLOPT_POST, 1L);
    c.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // curl keeps this pointer and does not copy the body, so request must stay unchanged until
    // easyPerform returns. The explicit size is needed because protobuf bytes may contain zeros.
    c.easySetopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET") {
    c.easySetopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      c.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      c.easySetopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }
  c.easySetopt(h, CURLOPT_WRITEFUNCTION, onBody);
  c.easySetopt(h, CURLOPT_WRITEDATA, &ex);
  c.easySetopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  c.easySetopt(h, CURLOPT_HEADERDATA, &ex);
  // Lets curl refuse early when the server announces a size over the limit; onBody covers answers
  // whose size is unknown or grows when inflated.
  c.easySetopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody_));
  c.easySetopt(h, CURLOPT_NOPROGRESS, 0L);
  c.easySetopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  c.easySetopt(h, CURLOPT_XFERINFODATA, &ex);
  if (timeoutMs > 0) c.easySetopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);

  CURLcode rc = c.easyPerform(h);
  if (rc != CURLE_OK) {
    if (ex.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
      return failed("response body too large (over " + std::to_string(maxBody_) + " bytes)");
    if (ex.canceled) return failed(kCanceled);
    return failed(describeCurlFailure(rc, urlHost(request.url), errbuf));
  }
  c.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &ex.response.status);
  return std::move(ex.response);
}

}  // namespace ombrix::api
