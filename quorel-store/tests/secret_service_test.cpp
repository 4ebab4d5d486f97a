// The key store over the Secret Service of a private D-Bus session with its own keyring daemon.
// Skipped, with the reason, where dbus-daemon or gnome-keyring-daemon cannot be started.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <thread>

#include "private_keyring.hpp"
#include "quorel/store/credential_store.hpp"

namespace quorel::store {
namespace {

using core::KeySlot;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One private session for the whole suite: the library keeps its connection to the first bus.
class SecretService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new testing::PrivateKeyring;
    why_not_ = keyring_->start();
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  static inline testing::PrivateKeyring* keyring_ = nullptr;
  static inline std::string why_not_;
};

TEST_F(SecretService, KeysLiveInThePrivateKeyring) {
  if (!why_not_.empty()) GTEST_SKIP() << "no private Secret Service session: " << why_not_;
  CredentialStore store(secret_service_vault());

  EXPECT_EQ(store.has_key(KeySlot::Free), false);
  ASSERT_TRUE(store.write_key(KeySlot::Free, bytes_of(" AIza-free-0123\n")));
  ASSERT_TRUE(store.write_key(KeySlot::Paid, bytes_of("AIza-paid-4567")));
  ASSERT_TRUE(store.write_key(KeySlot::Paid, bytes_of("AIza-paid-89")));  // replaces

  auto free_key = store.read_key(KeySlot::Free);
  ASSERT_TRUE(free_key && free_key->has_value());
  EXPECT_TRUE((*free_key)->text() == "AIza-free-0123");
  auto paid_key = store.read_key(KeySlot::Paid);
  ASSERT_TRUE(paid_key && paid_key->has_value());
  EXPECT_TRUE((*paid_key)->text() == "AIza-paid-89");

  // The blob is stored as UTF-16LE, as the store writes it everywhere.
  const std::u16string target(u"quorel/gemini-api-key-paid");
  const auto raw = secret_service_vault()->read(target.c_str(), kCredTypeGeneric, 0);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->blob.size(), 2 * std::string_view("AIza-paid-89").size());

  ASSERT_TRUE(store.delete_key(KeySlot::Free));
  EXPECT_EQ(store.has_key(KeySlot::Free), false);
  EXPECT_EQ(store.has_key(KeySlot::Paid), true);
  EXPECT_TRUE(store.delete_key(KeySlot::Free));  // already gone
  ASSERT_TRUE(store.delete_key(KeySlot::Paid));
  EXPECT_EQ(store.has_key(KeySlot::Paid), false);
}

// The items stored for the paid key, under any user name.
std::size_t paid_items() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("target"),
                      const_cast<char*>("quorel/gemini-api-key-paid"));
  SecretSchema schema = {"org.quorel.Credential",
                         SECRET_SCHEMA_NONE,
                         {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                         0,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};
  GList* found =
      secret_service_search_sync(nullptr, &schema, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
  const std::size_t n = g_list_length(found);
  g_list_free_full(found, g_object_unref);
  g_hash_table_unref(attributes);
  return n;
}

TEST_F(SecretService, AReplacedKeyIsNeverMissingMeanwhile) {
  if (!why_not_.empty()) GTEST_SKIP() << "no private Secret Service session: " << why_not_;
  CredentialStore store(secret_service_vault());
  ASSERT_TRUE(store.write_key(KeySlot::Paid, bytes_of("AIza-paid-0")));

  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done || reads == 0) {
      const auto key = store.read_key(KeySlot::Paid);
      if (!key || !key->has_value()) ++missing;
      ++reads;
    }
  });
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(store.write_key(KeySlot::Paid, bytes_of("AIza-paid-" + std::to_string(i))));
  }
  done = true;
  reader.join();
  EXPECT_EQ(missing, 0) << "of " << reads << " reads";

  // An item left under another user name goes with the next write.
  VaultCredential other;
  other.type = kCredTypeGeneric;
  other.target_name = u"quorel/gemini-api-key-paid";
  other.user_name = u"someone-else";
  other.blob = base::SecretBytes(bytes_of("xx"));
  ASSERT_TRUE(secret_service_vault()->write(other, 0));
  ASSERT_TRUE(store.write_key(KeySlot::Paid, bytes_of("AIza-paid-last")));
  EXPECT_EQ(paid_items(), 1u);
  const auto key = store.read_key(KeySlot::Paid);
  ASSERT_TRUE(key && key->has_value());
  EXPECT_TRUE((*key)->text() == "AIza-paid-last");
}

}  // namespace
}  // namespace quorel::store
