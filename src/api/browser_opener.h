#pragma once
// Opening an address in the user's default browser.
#include <string>

#include "core/error.h"

namespace ombrix::api {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  virtual Status Open(const std::string& url) = 0;
};

// `xdg-open URL`, started with an argument vector; a quick non-zero exit is a failure.
class XdgOpener : public BrowserOpener {
 public:
  Status Open(const std::string& url) override;
};

}  // namespace ombrix::api
