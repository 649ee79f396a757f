/*
 * Compares the complete manifest text for two ids, so key order, tab indentation and the lack of a
 * final newline are all fixed.
 */
#include "nativemessaging/manifest.h"

#include <gtest/gtest.h>

namespace ombrix::nativemessaging {
namespace {

TEST(Manifest, FixedTextIndentedWithTabs) {
  // The origins must keep the order of the ids passed in.
  EXPECT_EQ(manifestText({"abc", "def"}),
            "{\n"
            "\t\"name\": \"com.ombrix.desktop\",\n"
            "\t\"description\": \"Ombrix Desktop\",\n"
            "\t\"path\": \"/Applications/Ombrix.app/Contents/MacOS/native-messaging-client.sh\",\n"
            "\t\"type\": \"stdio\",\n"
            "\t\"allowed_origins\": [\n"
            "\t\t\"chrome-extension://abc/\",\n"
            "\t\t\"chrome-extension://def/\"\n"
            "\t]\n"
            "}");
}

}  // namespace
}  // namespace ombrix::nativemessaging
