#pragma once
// Every log record is still formatted (hostile text must not break the logger) and then dropped.
#include <memory>
#include <string_view>

#include "core/log.h"

namespace ombrix::fuzz {

inline void silenceLogs() {
  struct Discard : log::Output {
    void write(std::string_view) override {}
  };
  log::install({std::make_shared<Discard>()});
  log::setLevel(log::Level::Debug);
}

}  // namespace ombrix::fuzz
