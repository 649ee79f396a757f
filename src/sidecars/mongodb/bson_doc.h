#pragma once
// What the proxy does with BSON: check a document whole, rebuild it with a changed or
// added field, and read typed values by a path of keys from raw bytes.
#include <bson/bson.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "sidecars/mongodb/codec/bytes.h"

namespace ombrix::sidecars::mongodb {

using codec::Bytes;
using codec::ByteView;

// A document built in code; its bytes once finished.
class DocBuilder {
 public:
  DocBuilder() { bson_init(&doc_); }
  ~DocBuilder() { bson_destroy(&doc_); }
  DocBuilder(const DocBuilder&) = delete;
  DocBuilder& operator=(const DocBuilder&) = delete;
  bson_t* get() { return &doc_; }
  Bytes bytes() const { return Bytes(bson_get_data(&doc_), bson_get_data(&doc_) + doc_.len); }

 private:
  bson_t doc_;
};

// The whole document, nested documents and arrays included, is well formed.
Status checkDocument(ByteView doc);

// doc with every field at path (keys from the top) replaced by a string value; a
// document on the way that is missing or not a document leaves doc as it was.
Result<Bytes> setStringAtPath(ByteView doc, std::initializer_list<std::string_view> path, std::string_view value);

// doc followed by the fields of extra, in their order.
Result<Bytes> appendFields(ByteView doc, ByteView extra);

// Typed look-ups by a dotted path ("speculativeAuthenticate.payload"); nullopt when the
// path is missing, the value has another type or doc is malformed.
std::optional<std::int32_t> lookupInt32(ByteView doc, const char* path);
std::optional<std::string> lookupBinary(ByteView doc, const char* path);
std::optional<std::string> lookupString(ByteView doc, const char* path);
std::optional<bool> lookupBool(ByteView doc, const char* path);
// The path holds an array with this string among its elements.
bool arrayHasString(ByteView doc, const char* path, std::string_view wanted);

}  // namespace ombrix::sidecars::mongodb
