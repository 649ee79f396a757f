/*
 * Fetches resources page by page and encodes each one as a JSON line or a YAML document into a
 * buffer over out. The cursor links the pages: it starts empty, takes each page's NextCursor, and
 * the loop ends when that is empty. Whatever stops the loop, the YAML stream is closed and the
 * buffer flushed, in that order.
 */
#include "cli/stream_list_resources.h"

#include "cli/buffered_writer.h"
#include "cli/list_output.h"
#include "resources/list_page.h"

namespace ombrix::cli {

Status encodeResource(const std::string& format, JsonLinesEncoder& json, YamlStreamEncoder& yaml,
                      const ipc::Resource& resource) {
  auto doc = listOutputDocument(resourceToListResourceOutput(resource));
  if (format == "yaml") return yaml.Encode(doc);
  return json.Encode(doc);
}

Status streamListResources(ipc::Ipc& client, const std::string& format, std::ostream& out) {
  BufferedWriter buffer(out);
  JsonLinesEncoder json(buffer);
  YamlStreamEncoder yaml(buffer);

  Status result;
  std::string cursor;
  do {
    auto page = resources::ListPage(client, cursor, "asc", kStreamPageSize, true);
    if (!page) {
      result = fail(page.error());
      break;
    }
    for (const auto& r : page->Resources) {
      result = encodeResource(format, json, yaml, r);
      if (!result) break;
    }
    // The break above leaves only the inner loop.
    if (!result) break;
    // A cursor that does not move would repeat the same page for ever.
    if (!page->NextCursor.empty() && page->NextCursor == cursor) {
      result = fail("resource list cursor did not advance: " + cursor);
      break;
    }
    cursor = page->NextCursor;
  } while (!cursor.empty());

  if (format == "yaml") {
    auto st = yaml.Close();
    // The first failure wins; a close error must not hide what stopped the loop.
    if (result && !st) result = st;
  }
  auto st = buffer.Flush();
  if (result && !st) result = st;
  return result;
}

}  // namespace ombrix::cli
