#pragma once
// Messages as log fields. Password, SASL and GSS contents and cancel keys are never shown.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "sidecars/postgres/codec/messages.h"

namespace ombrix::sidecars::postgres::codec {

nlohmann::ordered_json toJson(const FrontendMessage& m);
nlohmann::ordered_json toJson(const BackendMessage& m);
// The parameters of a startup message, in order.
nlohmann::ordered_json parametersJson(const StartupMessage& m);

}  // namespace ombrix::sidecars::postgres::codec
