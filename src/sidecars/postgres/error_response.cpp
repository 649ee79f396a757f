/*
 * Builds an ErrorResponse with fixed severity and SQLSTATE around the caller's text and returns it
 * encoded, or the encoder's error.
 */
#include "sidecars/postgres/error_response.h"

#include "sidecars/postgres/codec/codec.h"

namespace ombrix::sidecars::postgres {

Result<std::string> makeErrorResponse(std::string_view message) {
  codec::ErrorResponse e;
  e.Fields = {{'S', "ERROR"}, {'V', "ERROR"}, {'C', "08000"}, {'M', std::string(message)}};
  return codec::encode(codec::BackendMessage(std::move(e)));
}

}  // namespace ombrix::sidecars::postgres
