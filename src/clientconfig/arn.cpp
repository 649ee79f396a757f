/*
 * Cuts an ARN into its sections at the first five colons, without checking what the sections hold.
 */
#include "clientconfig/arn.h"

#include <array>

namespace ombrix::clientconfig::arn {

Result<ARN> Parse(std::string_view text) {
  if (!text.starts_with("arn:")) return fail(kInvalidPrefix);
  // Five separators; whatever follows the fifth belongs to the resource.
  std::array<std::string_view, 6> sections;
  size_t start = 0;
  for (size_t i = 0; i < 5; ++i) {
    size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) return fail(kNotEnoughSections);
    sections[i] = text.substr(start, colon - start);
    start = colon + 1;
  }
  // For arn:aws:iam::123:role/a:b:c the region is empty and start is past the colon after 123,
  // which leaves role/a:b:c whole.
  sections[5] = text.substr(start);
  return ARN{std::string(sections[1]), std::string(sections[2]), std::string(sections[3]),
             std::string(sections[4]), std::string(sections[5])};
}

}  // namespace ombrix::clientconfig::arn
