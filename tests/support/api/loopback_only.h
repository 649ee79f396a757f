#pragma once
// A test environment with a private home, loopback settings and no HTTP proxy in the way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "temp_home.h"

namespace ombrix::testing {

class LoopbackOnly : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempHome>();
    home_->apply();
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::setenv("NO_PROXY", "*", 1);
    ::unsetenv("X_OMBRIX_ENV");
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<TempHome> home_;
};

}  // namespace ombrix::testing
