#pragma once
// The two kinds of OP_MSG section: one document (kind 0) or a named sequence (kind 1).
#include <string>
#include <utility>
#include <vector>

#include "sidecars/mongodb/codec/operation.h"

namespace ombrix::sidecars::mongodb::codec {

class OpMsgSection {
 public:
  virtual ~OpMsgSection() = default;
  virtual std::string String() const = 0;
  // out with the section's wire form added to its end.
  virtual Bytes append(Bytes out) const = 0;
  virtual CommandCollection commandAndCollection() const = 0;
};

struct OpMsgSectionSingle : OpMsgSection {
  Bytes Msg;

  OpMsgSectionSingle() = default;
  explicit OpMsgSectionSingle(Bytes msg) : Msg(std::move(msg)) {}
  std::string String() const override;
  Bytes append(Bytes out) const override;
  CommandCollection commandAndCollection() const override;
};

struct OpMsgSectionSequence : OpMsgSection {
  std::string identifier;
  std::vector<Bytes> msgs;

  std::string String() const override;
  Bytes append(Bytes out) const override;
  CommandCollection commandAndCollection() const override;
};

}  // namespace ombrix::sidecars::mongodb::codec
