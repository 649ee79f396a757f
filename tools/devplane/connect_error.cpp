/*
 * Maps Connect error codes to HTTP statuses and renders an error as the JSON body that goes with
 * that status.
 */
#include "devplane/connect_error.h"

#include <map>

#include <nlohmann/json.hpp>

namespace ombrix::devplane {

int httpStatusForCode(const std::string& code) {
  static const std::map<std::string, int> table = {
      {"canceled", 499},          {"unknown", 500},           {"invalid_argument", 400},
      {"deadline_exceeded", 504}, {"not_found", 404},         {"already_exists", 409},
      {"permission_denied", 403}, {"resource_exhausted", 429}, {"failed_precondition", 400},
      {"aborted", 409},           {"out_of_range", 400},      {"unimplemented", 501},
      {"internal", 500},          {"unavailable", 503},       {"data_loss", 500},
      {"unauthenticated", 401},
  };
  // Codes match exactly, in lower case; "Not_Found" would give 500, not 404.
  auto it = table.find(code);
  return it == table.end() ? 500 : it->second;
}

int ConnectError::httpStatus() const { return httpStatusForCode(code); }

std::string ConnectError::json() const {
  // The ordered variant keeps insertion order, so code comes before message. An empty message is
  // left out altogether.
  nlohmann::ordered_json j;
  j["code"] = code;
  if (!message.empty()) j["message"] = message;
  return j.dump();
}

}  // namespace ombrix::devplane
