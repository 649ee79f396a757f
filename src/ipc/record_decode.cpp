/*
 * Walks a JSON value recursively and refuses the first floating-point number outside the signed
 * 32-bit range; integers and other scalars pass unexamined.
 */
#include "ipc/record_decode.h"

#include <cstdint>
#include <limits>

namespace ombrix::ipc {

Status CheckNumbersFitFields(const nlohmann::json& j) {
  if (j.is_number_float()) {
    double v = j.get<double>();
    constexpr double low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
    // Negated so that NaN, which fails both comparisons, is refused too; 1.5 passes, 3e9 does not.
    if (!(v >= low && v <= high)) return fail("number out of range: " + j.dump());
  } else if (j.is_structured()) {
    for (const auto& item : j)
      if (auto st = CheckNumbersFitFields(item); !st) return st;
  }
  return {};
}

}  // namespace ombrix::ipc
