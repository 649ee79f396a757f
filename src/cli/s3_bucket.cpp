#include "cli/s3_bucket.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ombrix::cli {
namespace {

// Sub-commands of "aws s3" whose second argument may be a bare bucket name.
constexpr std::array<std::string_view, 8> kBucketSubcommands = {"ls", "cp", "sync", "rm", "mb", "rb", "mv", "presign"};
constexpr std::string_view kScheme = "s3://";
constexpr std::string_view kBucketFlag = "--bucket";

}  // namespace

std::string parseBucketNameFromArgs(const std::vector<std::string>& args, bool s3api) {
  for (const auto& a : args) {
    if (!a.starts_with(kScheme)) continue;
    std::string_view rest = std::string_view(a).substr(kScheme.size());
    std::string_view bucket = rest.substr(0, rest.find('/'));
    if (!bucket.empty()) return std::string(bucket);
  }
  if (s3api) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == kBucketFlag && i + 1 < args.size()) return args[i + 1];
      // The flag has 8 characters, so "--bucket=b" is cut at 9 and gives "b".
      if (args[i].starts_with(std::string(kBucketFlag) + "=")) return args[i].substr(kBucketFlag.size() + 1);
    }
    return "";
  }
  if (args.size() >= 2 && std::ranges::find(kBucketSubcommands, args[0]) != kBucketSubcommands.end() &&
      !args[1].starts_with("-") && !args[1].starts_with(kScheme))
    return args[1];
  return "";
}

}  // namespace ombrix::cli
