// The key store over the Secret Service of a private D-Bus session with its own keyring daemon.
// Skipped, with the reason, where dbus-daemon or gnome-keyring-daemon cannot be started.

#include <gtest/gtest.h>

#include "private_keyring.hpp"
#include "quorel/store/credential_store.hpp"

namespace quorel::store {
namespace {

using core::KeySlot;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SecretService, KeysLiveInThePrivateKeyring) {
  testing::PrivateKeyring keyring;
  if (const std::string why = keyring.start(); !why.empty()) {
    GTEST_SKIP() << "no private Secret Service session: " << why;
  }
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

}  // namespace
}  // namespace quorel::store
