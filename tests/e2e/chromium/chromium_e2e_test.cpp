// The browser extension's sign-in in a real browser: headless Chromium runs a test extension
// whose service worker talks to the native-messaging host unpacked from the built package,
// against a headless agent and the development control plane. A second extension, whose id
// the host manifest does not list, is loaded beside it.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_programs.h"
#include "core/base64.h"
#include "core/process.h"
#include "loopback_listener.h"

namespace ombrix::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Chromium's id of an extension: the first 32 hex digits of the SHA-256 of its DER public key,
// written with the letters a-p for 0-f.
std::string extensionId(const std::string& derKey) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(derKey.data()), derKey.size(), digest);
  std::string id;
  for (int i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0xf));
  }
  return id;
}

// A fresh key for an extension that no manifest allows: base64 of its DER public key.
std::string freshExtensionKey() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  unsigned char* der = nullptr;
  int n = key ? i2d_PUBKEY(key, &der) : -1;
  std::string bytes = n > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)) : "";
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return base64Encode(bytes);
}

std::string urlDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string queryValue(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  while (q != std::string_view::npos) {
    auto start = q + 1, end = target.find('&', start);
    auto pair = target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (pair.starts_with(std::string(key) + "=")) return urlDecode(pair.substr(key.size() + 1));
    q = end;
  }
  return {};
}

struct Report {
  std::string id;  // the reporting extension's
  json what;
};

// The test's loopback listener: each extension reports with GET /report?id=..&what=<JSON>.
class Reports {
 public:
  Reports() {
    auto l = testing::listenOnLoopback();
    fd_ = l.fd;
    port_ = l.port;
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~Reports() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/report"; }

  // The first report that matches, waiting up to 60 s for it.
  std::optional<Report> waitFor(const std::function<bool(const Report&)>& match) {
    std::unique_lock lock(mu_);
    std::optional<Report> found;
    cv_.wait_for(lock, 60s, [&] {
      for (auto& r : seen_) {
        if (!match(r)) continue;
        found = r;
        return true;
      }
      return false;
    });
    return found;
  }
  std::vector<Report> all() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Every report so far, for a failure message.
  std::string text() {
    std::string out;
    for (auto& r : all()) out += r.id + " " + r.what.dump() + "\n";
    return out;
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      ssize_t n;
      while (req.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0) req.append(buf, n);
      std::string_view line(req.data(), req.find("\r\n") == std::string::npos ? req.size() : req.find("\r\n"));
      auto target = line.substr(line.find(' ') + 1);
      target = target.substr(0, target.find(' '));
      Report r{queryValue(target, "id"), json::parse(queryValue(target, "what"), nullptr, false)};
      const char* reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      (void)!::write(c, reply, std::strlen(reply));
      ::close(c);
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(r));
      cv_.notify_all();
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Report> seen_;
};

// A copy of the test extension, signed with the given key, reporting to the listener.
std::string placeExtension(const fs::path& dir, const std::string& key, const std::string& reportUrl) {
  fs::copy(OMBRIX_E2E_EXTENSION_DIR, dir, fs::copy_options::recursive);
  auto manifest = json::parse(std::ifstream(dir / "manifest.json"));
  if (!key.empty()) manifest["key"] = key;
  std::ofstream(dir / "manifest.json") << manifest.dump(2);
  std::ofstream(dir / "report.js") << "const REPORT_URL = " << json(reportUrl).dump() << ";\n";
  auto der = base64Decode(manifest["key"].get<std::string>());
  return der ? extensionId(*der) : "";
}

bool replyTo(const Report& r, const std::string& id, const std::string& query) {
  return r.id == id && r.what.contains("reply") && r.what["reply"].value("query", "") == query;
}

TEST(ChromiumE2E, ExtensionSignsInThroughThePackagedHost) {
  Session s("", "ann", /*autoApprove=*/false);
  ASSERT_FALSE(s.apiUrl().empty());
  ASSERT_TRUE(s.startAgent({"--headless"}));
  fs::path root = s.home() + "/chromium";
  fs::create_directories(root / "profile/NativeMessagingHosts");

  // The host as the package installs it, unpacked here instead of under /.
  auto unpacked = process::run({"/usr/bin/dpkg-deb", "-x", OMBRIX_DEB_FILE, (root / "tree").string()});
  ASSERT_TRUE(unpacked && unpacked->exitCode == 0) << OMBRIX_DEB_FILE;
  auto manifest = json::parse(std::ifstream(root / "tree/etc/chromium/native-messaging-hosts/com.ombrix.desktop.json"));
  ASSERT_EQ(manifest["path"], "/usr/lib/ombrix/native-messaging-host");

  Reports reports;
  std::string allowed = placeExtension(root / "allowed", "", reports.url());
  std::string foreign = placeExtension(root / "foreign", freshExtensionKey(), reports.url());
  ASSERT_EQ(allowed.size(), 32u);
  ASSERT_EQ(foreign.size(), 32u);
  ASSERT_NE(allowed, foreign);

  // Only the manifest keeps the other extension out: the program itself would serve both.
  manifest["path"] = (root / "tree/usr/lib/ombrix/native-messaging-host").string();
  manifest["allowed_origins"] = {"chrome-extension://" + allowed + "/"};
  std::ofstream(root / "profile/NativeMessagingHosts/com.ombrix.desktop.json") << manifest.dump(2);
  auto env = s.agentEnv();
  env.push_back("OMBRIX_EXTENSION_IDS=" + allowed + "," + foreign);

  std::string extensions = (root / "allowed").string() + "," + (root / "foreign").string();
  Background chromium({"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--no-first-run", "--disable-gpu",
                       "--user-data-dir=" + (root / "profile").string(), "--load-extension=" + extensions,
                       "--disable-extensions-except=" + extensions, "about:blank"},
                      env, (root / "chromium.out").string());

  // "popup" for a signed-out user: the sign-in code and its session.
  auto popup = reports.waitFor([&](const Report& r) { return replyTo(r, allowed, "popup"); });
  ASSERT_TRUE(popup) << reports.text() << s.log();
  std::string code = popup->what["reply"].value("token", ""), session = popup->what["reply"].value("session_id", "");
  EXPECT_FALSE(code.empty());
  EXPECT_FALSE(session.empty());
  EXPECT_EQ(popup->what["reply"]["email"], "");

  // The extension asked "auth" at once; it is answered once the user approves the code.
  for (auto& r : reports.all()) EXPECT_FALSE(replyTo(r, allowed, "auth")) << "answered before the approval";
  ASSERT_TRUE(s.approveSignIn(code));
  auto auth = reports.waitFor([&](const Report& r) { return replyTo(r, allowed, "auth"); });
  ASSERT_TRUE(auth) << reports.text() << s.log();
  EXPECT_EQ(auth->what["reply"]["email"], "ann@example.com");

  auto refused = reports.waitFor([&](const Report& r) { return r.id == foreign && r.what.contains("disconnected"); });
  ASSERT_TRUE(refused) << reports.text();
  EXPECT_EQ(refused->what["disconnected"], "Access to the specified native messaging host is forbidden.");
  for (auto& r : reports.all()) EXPECT_FALSE(r.id == foreign && r.what.contains("reply")) << r.what.dump();
}

}  // namespace
}  // namespace ombrix::e2e
