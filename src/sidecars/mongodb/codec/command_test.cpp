/*
 * Checks how a command and its collection are picked from a request document, using one table of
 * small BSON documents and the pair expected for each. The table covers both lookup lists, their
 * precedence over each other, the order inside each list, and input that is not a usable document.
 * Each row is independent, so a new rule needs only a new row.
 */
#include <gtest/gtest.h>

#include <bson/bson.h>

#include "sidecars/mongodb/codec/command.h"
#include "mongodb/test_messages.h"

namespace ombrix::sidecars::mongodb::codec {
namespace {

using testing::docBytes;

// Several rows hold two candidate keys so that the order of the lookup shows. With "update" before
// "insert" in the document the answer is still insert, because insert stands earlier in the
// collection list; listCollections next to a string-valued find gives find, because the whole
// collection list is tried before the key list.
TEST(CommandAndCollection, DocumentRules) {
  struct Case {
    std::string name;
    Bytes doc;
    CommandCollection want;
  };
  // The last rows are raw bytes, not built documents. {4, 0, 0, 0} declares its own size correctly
  // but is below the five bytes viewDocument needs, and {9, 0, 0, 0, 0} declares nine bytes while
  // holding five. Both must end as unknown with no collection, the same answer as a valid document
  // without a listed key.
  std::vector<Case> cases = {
      {"aggregate_number", docBytes(BCON_NEW("aggregate", BCON_INT32(1), "pipeline", "[", "]")), {"aggregate", ""}},
      {"aggregate_string", docBytes(BCON_NEW("aggregate", BCON_UTF8("C"))), {"aggregate", "C"}},
      {"find", docBytes(BCON_NEW("find", BCON_UTF8("orders"), "filter", "{", "}")), {"find", "orders"}},
      {"key_not_first", docBytes(BCON_NEW("$db", BCON_UTF8("x"), "insert", BCON_UTF8("c"))), {"insert", "c"}},
      {"list_order_wins", docBytes(BCON_NEW("update", BCON_UTF8("u"), "insert", BCON_UTF8("i"))), {"insert", "i"}},
      {"count", docBytes(BCON_NEW("count", BCON_UTF8("c"))), {"count", "c"}},
      {"createIndexes", docBytes(BCON_NEW("createIndexes", BCON_UTF8("c"))), {"createIndexes", "c"}},
      {"delete", docBytes(BCON_NEW("delete", BCON_UTF8("c"))), {"delete", "c"}},
      {"distinct", docBytes(BCON_NEW("distinct", BCON_UTF8("c"))), {"distinct", "c"}},
      {"drop", docBytes(BCON_NEW("drop", BCON_UTF8("c"))), {"drop", "c"}},
      {"dropIndexes", docBytes(BCON_NEW("dropIndexes", BCON_UTF8("c"))), {"dropIndexes", "c"}},
      {"findAndModify", docBytes(BCON_NEW("findAndModify", BCON_UTF8("c"))), {"findAndModify", "c"}},
      {"listIndexes", docBytes(BCON_NEW("listIndexes", BCON_UTF8("c"))), {"listIndexes", "c"}},
      {"mapReduce", docBytes(BCON_NEW("mapReduce", BCON_UTF8("c"))), {"mapReduce", "c"}},
      {"update", docBytes(BCON_NEW("update", BCON_UTF8("c"))), {"update", "c"}},
      {"collection_rule_before_key_rule",
       docBytes(BCON_NEW("listCollections", BCON_INT32(1), "find", BCON_UTF8("x"))), {"find", "x"}},
      {"find_not_string", docBytes(BCON_NEW("find", BCON_INT32(1))), {"unknown", ""}},
      {"drop_not_string_then_dropDatabase", docBytes(BCON_NEW("drop", BCON_INT32(1), "dropDatabase", BCON_INT32(1))),
       {"dropDatabase", ""}},
      {"abortTransaction", docBytes(BCON_NEW("abortTransaction", BCON_INT32(1))), {"abortTransaction", ""}},
      {"commandTransaction", docBytes(BCON_NEW("commandTransaction", BCON_INT32(1))), {"commandTransaction", ""}},
      {"isMaster", docBytes(BCON_NEW("isMaster", BCON_INT32(1))), {"isMaster", ""}},
      {"ismaster", docBytes(BCON_NEW("ismaster", BCON_BOOL(true))), {"ismaster", ""}},
      {"keys_are_case_sensitive", docBytes(BCON_NEW("ISMASTER", BCON_INT32(1), "Find", BCON_UTF8("c"))),
       {"unknown", ""}},
      {"listCollections", docBytes(BCON_NEW("listCollections", BCON_INT32(1))), {"listCollections", ""}},
      {"listDatabases", docBytes(BCON_NEW("listDatabases", BCON_INT32(1))), {"listDatabases", ""}},
      {"key_rule_list_order", docBytes(BCON_NEW("listDatabases", BCON_INT32(1), "isMaster", BCON_INT32(1))),
       {"isMaster", ""}},
      {"getMore", docBytes(BCON_NEW("getMore", BCON_INT64(5), "collection", BCON_UTF8("c"))), {"getMore", ""}},
      {"getMore_before_endSessions", docBytes(BCON_NEW("endSessions", "[", "]", "getMore", BCON_INT64(5))),
       {"getMore", ""}},
      {"endSessions", docBytes(BCON_NEW("endSessions", "[", "]")), {"endSessions", ""}},
      {"nested_keys_ignored", docBytes(BCON_NEW("x", "{", "find", BCON_UTF8("c"), "}")), {"unknown", ""}},
      {"hello", docBytes(BCON_NEW("hello", BCON_INT32(1))), {"unknown", ""}},
      {"empty_document", docBytes(bson_new()), {"unknown", ""}},
      {"no_bytes", {}, {"unknown", ""}},
      {"length_only", {4, 0, 0, 0}, {"unknown", ""}},
      {"length_mismatch", {9, 0, 0, 0, 0}, {"unknown", ""}},
  };
  for (const auto& c : cases) {
    // All rows share one assertion, so the row's name has to be attached for a failure to show
    // which document caused it.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CommandAndCollection(c.doc), c.want);
  }
}

}  // namespace
}  // namespace ombrix::sidecars::mongodb::codec
