#include "ipc/fake_client.h"

namespace ombrix::ipc {

Status fakeClient::Call(const std::string&, const nlohmann::json&, nlohmann::json&) { return fail(kUnavailable); }

}  // namespace ombrix::ipc
