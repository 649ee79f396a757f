/*
 * Fails each call with the fixed kUnavailable text and leaves the reply untouched.
 */
#include "ipc/unavailable_client.h"

namespace ombrix::ipc {

Status UnavailableClient::Call(const std::string&, const nlohmann::json&, nlohmann::json&) {
  return fail(kUnavailable);
}

}  // namespace ombrix::ipc
