/*
 * Exercises the Secret Service back end against a real keyring, and reads stored items back
 * through libsecret itself so that labels and attributes are checked too. The fixture's tests are
 * skipped without a session bus, while the unavailability test needs none. Tests that store
 * something use a fresh service name and remove their items at the end.
 */
#include "auth/secret_service_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace ombrix::auth {
namespace {

// The process id keeps parallel runs apart and the counter keeps calls within one run apart:
// process 42 gets "ombrix-test-42-ssb-0", then "ombrix-test-42-ssb-1".
std::string uniqueService() {
  static std::atomic<int> counter{0};
  return "ombrix-test-" + std::to_string(::getpid()) + "-ssb-" + std::to_string(counter++);
}

class AuthSecretServiceBackend : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running.
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: the Secret Service tests need a D-Bus session "
                      "with an unlocked keyring (run them under dbus-run-session with gnome-keyring-daemon)";
    }
  }
};

// Plain copies of an item's data, so they stay usable after the libsecret objects are released.
struct Item {
  std::string label, secret, contentType;
  std::map<std::string, std::string> attributes;
};

// Every item whose target attribute is the given label, read straight from the Secret Service.
std::vector<Item> itemsWithTarget(const std::string& target) {
  // Created without destroy functions, the table only borrows its strings; target must outlive the
  // search.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  GError* err = nullptr;
  // With a null schema the search matches on the target attribute alone. SEARCH_ALL matters
  // because otherwise only one match comes back and a duplicate would go unseen; LOAD_SECRETS is
  // what makes the secret readable from the item below.
  GList* found = secret_service_search_sync(
      nullptr, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &err);
  g_hash_table_unref(attrs);
  std::vector<Item> out;
  if (err) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    return out;
  }
  for (GList* l = found; l; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    Item it;
    gchar* label = secret_item_get_label(item);
    it.label = label;
    g_free(label);
    // Returns a reference of our own, or null when no secret is loaded; the bytes are copied
    // before it is given up.
    if (SecretValue* v = secret_item_get_secret(item)) {
      gsize n = 0;
      const gchar* data = secret_value_get(v, &n);
      it.secret.assign(data, n);
      it.contentType = secret_value_get_content_type(v);
      secret_value_unref(v);
    }
    GHashTable* a = secret_item_get_attributes(item);
    GHashTableIter iter;
    gpointer k, val;
    g_hash_table_iter_init(&iter, a);
    while (g_hash_table_iter_next(&iter, &k, &val)) {
      it.attributes[static_cast<const char*>(k)] = static_cast<const char*>(val);
    }
    g_hash_table_unref(a);
    out.push_back(std::move(it));
  }
  // Frees the list and drops the reference held on each item.
  g_list_free_full(found, g_object_unref);
  return out;
}

TEST_F(AuthSecretServiceBackend, OneItemPerKeyAddressedByServiceAndKey) {
  const std::string service = uniqueService();
  SecretServiceBackend backend(service);
  ASSERT_TRUE(backend.set(keys::Token, "first"));
  // The second set must replace the first item, not add another, and its non-ASCII bytes must come
  // back unchanged.
  ASSERT_TRUE(backend.set(keys::Token, "tok\xC3\xA9n"));

  auto items = itemsWithTarget(service + ":token");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, service + ":token");
  EXPECT_EQ(items[0].secret, "tok\xC3\xA9n");
  EXPECT_EQ(items[0].contentType, "text/plain");
  EXPECT_EQ(items[0].attributes["target"], service + ":token");
  EXPECT_EQ(items[0].attributes["username"], "token");
  // This attribute is not among the two in the schema: libsecret adds it from the schema's name.
  EXPECT_EQ(items[0].attributes["xdg:schema"], kSecretSchemaName);

  ASSERT_TRUE(backend.remove(keys::Token));
  EXPECT_TRUE(itemsWithTarget(service + ":token").empty());
}

TEST_F(AuthSecretServiceBackend, ServicesDoNotShareItems) {
  SecretServiceBackend a(uniqueService()), b(uniqueService());
  ASSERT_TRUE(a.set(keys::UserID, "a"));
  auto fromB = b.get(keys::UserID);
  ASSERT_FALSE(fromB);
  // The same key under another service has a different target, so it reads as missing, not as a
  // failure of the service.
  EXPECT_EQ(fromB.error().text(), kSecretNotFound);
  ASSERT_TRUE(a.remove(keys::UserID));
}

TEST_F(AuthSecretServiceBackend, ServiceNameLimit) {
  // The limit is exclusive: 512 bytes are refused, and the 511 below are accepted.
  SecretServiceBackend tooLong(std::string(kMaxServiceBytes, 's'));
  auto s = tooLong.set(keys::UserID, "x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), kSecretTooBig);

  const std::string longest = uniqueService() + std::string(kMaxServiceBytes - 1 - uniqueService().size(), 's');
  ASSERT_EQ(longest.size(), kMaxServiceBytes - 1);
  SecretServiceBackend ok(longest);
  ASSERT_TRUE(ok.set(keys::UserID, "x"));
  EXPECT_EQ(ok.get(keys::UserID).value_or(""), "x");
  ASSERT_TRUE(ok.remove(keys::UserID));
}

// Runs in a fresh child process so no session bus connection is cached yet.
TEST(AuthSecretServiceUnavailable, ErrorNamesTheSecretService) {
  // The threadsafe style starts the test binary again for the child instead of just forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ombrix-test-bus", 1);
        SecretServiceBackend backend("ombrix-test");
        auto got = backend.get(keys::Token);
        auto put = backend.set(keys::Token, "x");
        auto del = backend.remove(keys::Token);
        bool allFailed = !got && !put && !del;
        if (allFailed) {
          // EXPECT_EXIT matches its pattern against the child's stderr, so the messages go there;
          // _Exit does not promise to flush, hence the explicit fflush.
          std::fprintf(stderr, "get: %s\nset: %s\nremove: %s\n", got.error().text().c_str(),
                       put.error().text().c_str(), del.error().text().c_str());
        }
        std::fflush(stderr);
        std::_Exit(allFailed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "get: secret service unavailable: .+\nset: secret service unavailable: .+\n"
      "remove: secret service unavailable: .+");
}

}  // namespace
}  // namespace ombrix::auth
