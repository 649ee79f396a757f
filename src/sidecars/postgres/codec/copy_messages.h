#pragma once
// COPY data flows both ways with the same two messages.
#include <string>

namespace ombrix::sidecars::postgres::codec {

struct CopyData {
  static constexpr char kType = 'd';
  static constexpr const char* kName = "CopyData";
  std::string Data;
};

struct CopyDone {
  static constexpr char kType = 'c';
  static constexpr const char* kName = "CopyDone";
};

}  // namespace ombrix::sidecars::postgres::codec
