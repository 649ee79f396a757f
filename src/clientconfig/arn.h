/*
 * Declares the parsed form of an ARN and the parser with its two error texts.
 */
#pragma once
// Amazon Resource Names: "arn:partition:service:region:account:resource".
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::clientconfig::arn {

inline constexpr const char* kInvalidPrefix = "arn: invalid prefix";
inline constexpr const char* kNotEnoughSections = "arn: not enough sections";

// The fields own copies of the text, and any of them may be empty.
struct ARN {
  std::string Partition;
  std::string Service;
  std::string Region;
  std::string AccountID;
  std::string Resource;  // may itself hold ":" and "/"
};

Result<ARN> Parse(std::string_view text);

}  // namespace ombrix::clientconfig::arn
