#pragma once
// A decoded wire operation: what the proxy inspects and, after changing it, re-encodes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sidecars/mongodb/codec/bytes.h"

namespace ombrix::sidecars::mongodb::codec {

// Names a database command ("find", "aggregate", ..., "unknown").
using Command = std::string;

struct CommandCollection {
  Command command;
  std::string collection;  // empty when the command names none
  friend bool operator==(const CommandCollection&, const CommandCollection&) = default;
};

inline constexpr std::int32_t kOpReply = 1;
inline constexpr std::int32_t kOpQuery = 2004;
inline constexpr std::int32_t kOpCompressed = 2012;
inline constexpr std::int32_t kOpMsg = 2013;
inline constexpr std::size_t kHeaderLength = 16;

class Operation {
 public:
  virtual ~Operation() = default;
  virtual CommandCollection CommandAndCollection() const = 0;
  // A complete wire message, header included.
  virtual Bytes Encode() const = 0;
  virtual std::string String() const = 0;
};

// Where decoding a body starts: an operation of type Op with its header's ids, and a reader
// at the body's first byte.
template <class Op>
std::pair<Op, Reader> startBody(std::int32_t reqID, std::int32_t responseTo, ByteView body) {
  std::pair<Op, Reader> started{Op{}, Reader(body)};
  started.first.reqID = reqID;
  started.first.responseTo = responseTo;
  return started;
}

// Stores a value read from a body in its field; false when the body ended before it.
template <class T, class U>
bool readInto(std::optional<U> read, T& field) {
  if (!read) return false;
  field = std::move(*read);
  return true;
}

// Header with a length placeholder; finishMessage fills it in.
Bytes startMessage(std::int32_t reqID, std::int32_t responseTo, std::int32_t opCode);
void finishMessage(Bytes& wm);

}  // namespace ombrix::sidecars::mongodb::codec
