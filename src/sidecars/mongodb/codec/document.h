#pragma once
// BSON documents as the codec sees them: length-prefixed byte runs, checked before
// libbson ever looks inside.
#include <optional>
#include <string>
#include <vector>

#include <bson/bson.h>

#include "sidecars/mongodb/codec/bytes.h"

namespace ombrix::sidecars::mongodb::codec {

// One document from the front of r: its int32 length must be at least 4 and no
// larger than what is left. Nothing is consumed on failure.
std::optional<ByteView> readDocument(Reader& r);

// libbson's view of doc without copying; false when doc cannot be a document
// (libbson wants at least 5 bytes, a matching length and a closing NUL).
bool viewDocument(ByteView doc, bson_t* out);

// Canonical extended JSON; "" when the document is malformed.
std::string DocumentString(ByteView doc);

// The documents' texts joined by ", ".
std::string DocumentsString(const std::vector<Bytes>& docs);

}  // namespace ombrix::sidecars::mongodb::codec
