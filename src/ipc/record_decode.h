#pragma once
// Decoding a peer's JSON into a record. The JSON library turns a number with a fraction or
// exponent into an integer field with a plain cast, undefined beyond the field's range, so such
// numbers are refused first when they could not fit the narrowest integer field (32 bits).
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace ombrix::ipc {

Status CheckNumbersFitFields(const nlohmann::json& j);

// The record, or the JSON library's or the range check's reason; `what` starts the error text.
template <class T>
Result<T> DecodeRecord(const nlohmann::json& j, const std::string& what) {
  if (auto st = CheckNumbersFitFields(j); !st) return fail(what + ": " + st.error().text());
  try {
    return j.get<T>();
  } catch (const std::exception& e) {
    return fail(what + ": " + e.what());
  }
}

}  // namespace ombrix::ipc
