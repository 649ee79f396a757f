/*
 * Cuts length-prefixed BSON documents out of a byte stream and renders them as JSON text through
 * libbson.
 */
#include "sidecars/mongodb/codec/document.h"

namespace ombrix::sidecars::mongodb::codec {

std::optional<ByteView> readDocument(Reader& r) {
  ByteView rest = r.rest();
  if (rest.size() < 4) return std::nullopt;
  std::int32_t length = loadInt32(rest.data());
  // The length counts its own four bytes. The lower bound is tested first so that a negative value
  // never reaches the unsigned cast.
  if (length < 4 || static_cast<std::size_t>(length) > rest.size()) return std::nullopt;
  return r.take(static_cast<std::size_t>(length));
}

bool viewDocument(ByteView doc, bson_t* out) {
  if (doc.size() < 5 || static_cast<std::size_t>(loadInt32(doc.data())) != doc.size()) return false;
  // The bson_t borrows doc's bytes, so they must outlive it.
  return bson_init_static(out, doc.data(), doc.size());
}

std::string DocumentString(ByteView doc) {
  bson_t b;
  if (!viewDocument(doc, &b)) return "";
  std::size_t len = 0;
  char* json = bson_as_canonical_extended_json(&b, &len);
  if (json == nullptr) return "";
  std::string text(json, len);
  // libbson allocated the text, so its own deallocator must release it.
  bson_free(json);
  return text;
}

std::string DocumentsString(const std::vector<Bytes>& docs) {
  std::string out;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) out += ", ";
    out += DocumentString(docs[i]);
  }
  return out;
}

}  // namespace ombrix::sidecars::mongodb::codec
