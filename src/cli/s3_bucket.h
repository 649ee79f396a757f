#pragma once
// Which S3 bucket an AWS CLI command line is about.
#include <string>
#include <vector>

namespace ombrix::cli {

// The bucket named in the arguments given to "aws s3" (s3api false) or "aws s3api" (true),
// or "" when none is found.
std::string parseBucketNameFromArgs(const std::vector<std::string>& args, bool s3api);

}  // namespace ombrix::cli
