/*
 * Collects the message structs into one variant per direction, which lets code such as messageName
 * and toJson handle any message with a single visitor. CopyData and CopyDone appear in both, since
 * either side may send them. Each alternative must define kName; the startup messages have no
 * kType because they travel without a type byte.
 */
#pragma once
// Every message of protocol 3.0, by direction.
#include <string_view>
#include <variant>

#include "sidecars/postgres/codec/backend_messages.h"
#include "sidecars/postgres/codec/frontend_messages.h"
#include "sidecars/postgres/codec/startup_messages.h"

namespace ombrix::sidecars::postgres::codec {

// What a client sends, its first messages included.
using FrontendMessage =
    std::variant<StartupMessage, SSLRequest, GSSEncRequest, CancelRequest, Bind, Close, CopyData, CopyDone, CopyFail,
                 Describe, Execute, Flush, FunctionCall, Parse, PasswordMessage, SASLInitialResponse, SASLResponse,
                 GSSResponse, Query, Sync, Terminate>;

// What a server sends.
using BackendMessage =
    std::variant<AuthenticationOk, AuthenticationKerberosV5, AuthenticationCleartextPassword,
                 AuthenticationMD5Password, AuthenticationSCMCredential, AuthenticationGSS, AuthenticationGSSContinue,
                 AuthenticationSSPI, AuthenticationSASL, AuthenticationSASLContinue, AuthenticationSASLFinal,
                 BackendKeyData, BindComplete, CloseComplete, CommandComplete, CopyInResponse, CopyOutResponse,
                 CopyBothResponse, CopyData, CopyDone, DataRow, EmptyQueryResponse, ErrorResponse, NoticeResponse,
                 FunctionCallResponse, NegotiateProtocolVersion, NoData, NotificationResponse, ParameterDescription,
                 ParameterStatus, ParseComplete, PortalSuspended, ReadyForQuery, RowDescription>;

// Works for both variants. The view refers to a static literal, so it remains valid after the
// message is gone.
template <class V>
std::string_view messageName(const V& m) {
  return std::visit([](const auto& x) -> std::string_view { return std::decay_t<decltype(x)>::kName; }, m);
}

}  // namespace ombrix::sidecars::postgres::codec
