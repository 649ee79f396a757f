#pragma once
// A bare MongoDB client for tests and benchmarks: the handshake as drivers send it
// (OP_QUERY), commands as OP_MSG, raw bytes for malformed input, and its own
// SCRAM-SHA-1 login for talking to a Connector directly.
#include <chrono>
#include <memory>
#include <string>

#include "core/error.h"
#include "sidecars/common/stream.h"
#include "sidecars/mongodb/bson_doc.h"
#include "sidecars/mongodb/codec/message.h"
#include "sidecars/mongodb/codec/mongo_conn.h"

namespace ombrix::sidecars::mongodb::testing {

class WireClient {
 public:
  // readTimeout keeps a broken peer from hanging a test.
  static Result<std::unique_ptr<WireClient>> Connect(const std::string& hostPort,
                                                     std::chrono::milliseconds readTimeout = std::chrono::seconds(20));

  // OP_QUERY on "admin.$cmd" with this document; the reply's first document.
  Result<Bytes> Handshake(const Bytes& helloDocument);
  // A driver's handshake document, with client.application.name when appName is not empty.
  static Bytes HelloDocument(const std::string& appName);
  // OP_MSG with one body section; the reply's body.
  Result<Bytes> Command(const Bytes& document);
  // Explicit SCRAM-SHA-1 start and continue on "admin".
  Status Authenticate(const std::string& user, const std::string& password);

  Status SendRaw(codec::ByteView bytes);
  Result<codec::Message> Read() { return conn_.ReadMessage(); }
  sidecars::Stream& stream() { return *stream_; }

 private:
  explicit WireClient(std::shared_ptr<sidecars::Stream> s);
  std::shared_ptr<sidecars::Stream> stream_;
  codec::MongoConn conn_;
  std::int32_t nextRequestId_ = 1;
};

}  // namespace ombrix::sidecars::mongodb::testing
