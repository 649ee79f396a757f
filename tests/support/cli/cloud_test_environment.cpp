// The cloud command tests run in a private home with loopback settings, no HTTP proxy and
// none of the machine's own AWS settings.
#include <cstring>
#include <string>
#include <vector>

#include "api/loopback_only.h"

extern char** environ;

namespace {

class CloudTestEnvironment : public ombrix::testing::LoopbackOnly {
 public:
  void SetUp() override {
    LoopbackOnly::SetUp();
    std::vector<std::string> aws;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "AWS_", 4) == 0) aws.emplace_back(*e, std::strchr(*e, '=') - *e);
    for (auto& name : aws) ::unsetenv(name.c_str());
  }
};

[[maybe_unused]] auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CloudTestEnvironment);

}  // namespace
