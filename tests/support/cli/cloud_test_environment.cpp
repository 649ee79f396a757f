// The cloud command tests run in a private home with loopback settings, no HTTP proxy and
// none of the machine's own AWS settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "temp_home.h"

extern char** environ;

namespace {

class CloudTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<ombrix::testing::TempHome>();
    home_->apply();
    std::vector<std::string> aws;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "AWS_", 4) == 0) aws.emplace_back(*e, std::strchr(*e, '=') - *e);
    for (auto& name : aws) ::unsetenv(name.c_str());
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::setenv("NO_PROXY", "*", 1);
    ::unsetenv("X_OMBRIX_ENV");
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<ombrix::testing::TempHome> home_;
};

[[maybe_unused]] auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CloudTestEnvironment);

}  // namespace
