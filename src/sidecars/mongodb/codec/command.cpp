/*
 * Finds a request's command name and collection by probing its top-level keys against two fixed
 * lists. Keys that need a string value are tried first, then keys that count by presence alone.
 * Position in the lists decides between several matches, not position in the document.
 */
#include "sidecars/mongodb/codec/command.h"

#include <array>

#include "sidecars/mongodb/codec/document.h"

namespace ombrix::sidecars::mongodb::codec {
namespace {

// Commands whose string value names the collection; order decides between keys.
constexpr std::array kCollectionCommands = {
    "aggregate",   "count", "createIndexes", "delete", "distinct",    "drop",      "dropIndexes",
    "find",        "findAndModify", "insert", "listIndexes", "mapReduce", "update",
};

// Commands recognised by their key alone.
constexpr std::array kKeyCommands = {
    "abortTransaction", "aggregate",       "commandTransaction", "dropDatabase",
    "isMaster",         "ismaster",        "listCollections",    "listDatabases",
    "getMore",          "endSessions",
};

}  // namespace

CommandCollection CommandAndCollection(ByteView document) {
  bson_t doc;
  if (!viewDocument(document, &doc)) return {"unknown", ""};
  bson_iter_t it;
  for (const char* name : kCollectionCommands) {
    // A key whose value is not a string is passed over, not refused: {aggregate: 1} goes on to the
    // key list and gives ("aggregate", ""), while {find: 1} matches nothing there and ends as
    // unknown.
    if (bson_iter_init_find(&it, &doc, name) && BSON_ITER_HOLDS_UTF8(&it)) {
      std::uint32_t len = 0;
      const char* value = bson_iter_utf8(&it, &len);
      return {name, std::string(value, len)};
    }
  }
  for (const char* name : kKeyCommands) {
    if (bson_iter_init_find(&it, &doc, name)) return {name, ""};
  }
  return {"unknown", ""};
}

}  // namespace ombrix::sidecars::mongodb::codec
