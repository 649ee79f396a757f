/*
 * Edits and reads BSON through libbson views over the caller's bytes, without building a tree. The
 * two editing functions first run checkDocument, then append field by field into a DocBuilder and
 * return a copy of its bytes, so the input stays unchanged. The look-ups share find, which skips
 * that full validation, and test the BSON type before reading, so a value of another type is not
 * converted.
 */
#include "sidecars/mongodb/bson_doc.h"

#include "sidecars/mongodb/codec/document.h"

namespace ombrix::sidecars::mongodb {
namespace {

// On success out points into the bytes of doc, so it must not be used after they go.
bool find(ByteView doc, const char* path, bson_iter_t* out) {
  bson_t view;
  if (!codec::viewDocument(doc, &view)) return false;
  bson_iter_t it;
  return bson_iter_init(&it, &view) && bson_iter_find_descendant(&it, path, out);
}

// Copies src into dst, changing the string at path; false when libbson refuses.
bool rebuild(const bson_t* src, bson_t* dst, const std::string_view* path, std::size_t depth, std::string_view value) {
  // Each level handles one key and recurses with the rest. For the path {"a", "b"}, depth 2 copies
  // all but "a", and depth 1 works inside "a" and replaces "b". Fields keep their order.
  bson_iter_t it;
  if (!bson_iter_init(&it, src)) return false;
  while (bson_iter_next(&it)) {
    std::string_view key(bson_iter_key(&it), bson_iter_key_len(&it));
    if (key != path[0]) {
      if (!bson_append_iter(dst, nullptr, 0, &it)) return false;
      continue;
    }
    auto keyLen = static_cast<int>(key.size());
    if (depth == 1) {
      // The old value's type does not matter here: a number or a document at the last key becomes
      // a string too.
      if (!bson_append_utf8(dst, key.data(), keyLen, value.data(), static_cast<int>(value.size()))) return false;
      continue;
    }
    if (!BSON_ITER_HOLDS_DOCUMENT(&it)) {
      if (!bson_append_iter(dst, nullptr, 0, &it)) return false;
      continue;
    }
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &len, &data);
    bson_t child;
    if (!bson_init_static(&child, data, len)) return false;
    bson_t sub;
    if (!bson_append_document_begin(dst, key.data(), keyLen, &sub)) return false;
    bool ok = rebuild(&child, &sub, path + 1, depth - 1, value);
    // The nested document is closed even when the inner rebuild failed, because the parent cannot
    // be used while a child is open.
    if (!bson_append_document_end(dst, &sub) || !ok) return false;
  }
  return true;
}

}  // namespace

Status checkDocument(ByteView doc) {
  // Five bytes is the smallest document: the length and the closing zero. The size is tested first
  // because loadInt32 reads four bytes, and a negative length turns into a huge size that cannot
  // match.
  if (doc.size() < 5 || static_cast<std::size_t>(codec::loadInt32(doc.data())) != doc.size())
    return fail("invalid document length");
  bson_t view;
  if (!codec::viewDocument(doc, &view)) return fail("invalid document length");
  bson_error_t error;
  if (!bson_validate_with_error(&view, BSON_VALIDATE_NONE, &error)) return fail(std::string(error.message));
  return {};
}

Result<Bytes> setStringAtPath(ByteView doc, std::initializer_list<std::string_view> path, std::string_view value) {
  if (auto st = checkDocument(doc); !st) return fail(st.error());
  bson_t view;
  codec::viewDocument(doc, &view);
  DocBuilder out;
  // An empty path has to stop here, since rebuild reads path[0].
  if (path.size() == 0 || !rebuild(&view, out.get(), path.begin(), path.size(), value))
    return fail("document too large");
  return out.bytes();
}

Result<Bytes> appendFields(ByteView doc, ByteView extra) {
  if (auto st = checkDocument(doc); !st) return fail(st.error());
  bson_t view, more;
  codec::viewDocument(doc, &view);
  if (!codec::viewDocument(extra, &more)) return fail("invalid document length");
  DocBuilder out;
  // Fields are appended, not merged, so a key present in both inputs appears twice.
  if (!bson_concat(out.get(), &view) || !bson_concat(out.get(), &more)) return fail("document too large");
  return out.bytes();
}

std::optional<std::int32_t> lookupInt32(ByteView doc, const char* path) {
  bson_iter_t it;
  if (!find(doc, path, &it) || !BSON_ITER_HOLDS_INT32(&it)) return std::nullopt;
  return bson_iter_int32(&it);
}

std::optional<std::string> lookupBinary(ByteView doc, const char* path) {
  bson_iter_t it;
  if (!find(doc, path, &it) || !BSON_ITER_HOLDS_BINARY(&it)) return std::nullopt;
  bson_subtype_t subtype;
  uint32_t len = 0;
  const uint8_t* data = nullptr;
  bson_iter_binary(&it, &subtype, &len, &data);
  return std::string(reinterpret_cast<const char*>(data), len);
}

std::optional<std::string> lookupString(ByteView doc, const char* path) {
  bson_iter_t it;
  if (!find(doc, path, &it) || !BSON_ITER_HOLDS_UTF8(&it)) return std::nullopt;
  uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  return std::string(s, len);
}

std::optional<bool> lookupBool(ByteView doc, const char* path) {
  bson_iter_t it;
  if (!find(doc, path, &it) || !BSON_ITER_HOLDS_BOOL(&it)) return std::nullopt;
  return bson_iter_bool(&it);
}

bool arrayHasString(ByteView doc, const char* path, std::string_view wanted) {
  bson_iter_t it, child;
  // A BSON array is stored as a document with index keys, so its elements can be walked like
  // fields.
  if (!find(doc, path, &it) || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &child)) return false;
  while (bson_iter_next(&child)) {
    if (!BSON_ITER_HOLDS_UTF8(&child)) continue;
    uint32_t len = 0;
    const char* s = bson_iter_utf8(&child, &len);
    if (std::string_view(s, len) == wanted) return true;
  }
  return false;
}

}  // namespace ombrix::sidecars::mongodb
