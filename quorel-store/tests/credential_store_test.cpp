/*
 * Checks how a stored blob becomes a key, and how the credential store reads, writes and deletes
 * the free and the paid key. The first test feeds raw bytes to key_from_blob. The others share one
 * in-memory vault with the store, so they can plant blobs, make vault calls fail and look at what
 * a write left there. Read results are compared as text made by outcome. The last test searches
 * freed memory for the key, so the order in which its copies and the scan are made matters.
 */
#include "quorel/store/credential_store.hpp"

#include <gtest/gtest.h>

#include "quorel/testing/freed_memory_scan.hpp"

namespace quorel::store {
namespace {

using core::ErrorCode;
using core::KeySlot;
using quorel::testing::utf16le_bytes;

// The span only borrows the bytes, so the text must outlive it. Its length comes from the view,
// which keeps zero bytes inside a blob.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes each unit low byte first: U+00E9 becomes E9 00, and the pair for U+1F600, D83D DE00,
// becomes 3D D8 00 DE.
std::string utf16le(std::u16string_view s) {
  std::string out;
  for (char16_t u : s) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// What a read gives, as text for comparing: the key, "(none)" or the error's name.
std::string outcome(const core::StoreResult<std::optional<base::SecretBytes>>& read) {
  if (!read) return std::string(core::error_code_name(read.error()));
  if (!read->has_value()) return "(none)";
  return std::string((*read)->text());
}

TEST(KeyFromBlob, Readings) {
  struct Case {
    const char* what;
    std::string blob;
    const char* read;
  };
  // An even length is ambiguous: "AIza" read as UTF-16 would be the units 4941 and 617A, yet the
  // UTF-8 reading must win. Text that can be read but holds a character outside printable ASCII
  // gives api_key_rejected. A blob that is neither encoding gives secret_store_unavailable, such
  // as 00 D8 41 00, where D800 has no partner and D8 41 is not UTF-8.
  const Case cases[] = {
      {"empty blob", "", "(none)"},
      {"UTF-16 with a trailing 0 unit", utf16le(u"abc") + std::string(2, '\0'), "abc"},
      {"UTF-16 as written", utf16le(u"AIza-0123"), "AIza-0123"},
      {"UTF-8 of odd length", "AIzaX", "AIzaX"},
      {"UTF-8 of even length", "AIza", "AIza"},
      {"UTF-8 with trailing zeros", std::string("key1\0", 5), "key1"},
      {"UTF-16 blanks", utf16le(u"  \t "), "(none)"},
      {"UTF-8 blanks of odd length", " \t\n", "(none)"},
      {"UTF-16 with a blank and a line break", utf16le(u" key\n"), "key"},
      {"UTF-16 with inner blank", utf16le(u"a b"), "a b"},
      {"UTF-16 with a non-ASCII letter", utf16le(u"a\u00e9b"), "api_key_rejected"},
      {"UTF-16 with a control character", utf16le(u"a\u0001b"), "api_key_rejected"},
      {"UTF-8 with a non-ASCII letter", "a\xc3\xa9" "b", "api_key_rejected"},
      {"UTF-16 with a pair beyond the BMP", utf16le(u"a\U0001F600"), "api_key_rejected"},
      {"odd length, not UTF-8", "\xff\xfe\xfd", "secret_store_unavailable"},
      {"lone high surrogate, not UTF-8", std::string("\x00\xd8\x41\x00", 4),
       "secret_store_unavailable"},
      {"lone low surrogate, not UTF-8", std::string("\x00\xdc", 2) + "ab",
       "secret_store_unavailable"},
      {"UTF-16 blanks beside a valid UTF-8 reading", utf16le(u" \t"), "(none)"},
      {"odd length with trailing zeros", std::string("\x41\x00\x00", 3), "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(key_from_blob(bytes_of(c.blob))), c.read);
  }
}

class KeyStore : public ::testing::Test {
 protected:
  // Must stay declared before store_, which is built from it; members are initialised in the order
  // of their declaration.
  std::shared_ptr<MemoryVault> vault_ = std::make_shared<MemoryVault>();
  CredentialStore store_{vault_};
};

TEST_F(KeyStore, ReadsWhatTheVaultHolds) {
  EXPECT_EQ(outcome(store_.read_key(KeySlot::Free)), "(none)");
  // An empty slot is a successful answer of false, not an error.
  EXPECT_EQ(store_.has_key(KeySlot::Free), false);
  vault_->plant(kFreeKeyTarget, utf16le(u" free-key\r\n"));
  vault_->plant(kPaidKeyTarget, "paid-key");
  EXPECT_EQ(outcome(store_.read_key(KeySlot::Free)), "free-key");
  EXPECT_EQ(outcome(store_.read_key(KeySlot::Paid)), "paid-key");
  EXPECT_EQ(store_.has_key(KeySlot::Paid), true);
  // Any byte but Free names the paid key.
  EXPECT_EQ(outcome(store_.read_key(static_cast<KeySlot>(7))), "paid-key");

  vault_->plant(kFreeKeyTarget, utf16le(u"k\u00e9y"));
  EXPECT_EQ(outcome(store_.read_key(KeySlot::Free)), "api_key_rejected");
  // has_key does more than look for an entry: a blob that holds no usable key gives the same error
  // as reading it.
  EXPECT_EQ(store_.has_key(KeySlot::Free), std::unexpected(ErrorCode::ApiKeyRejected));
  EXPECT_TRUE(vault_->stored(kFreeKeyTarget).has_value());  // a bad credential stays as it is
}

TEST_F(KeyStore, VaultFailures) {
  vault_->plant(kFreeKeyTarget, "key");
  // The fault lasts beyond one call, so both read_key and has_key below meet it.
  vault_->fail_reads(kErrorNoSuchLogonSession);
  EXPECT_EQ(outcome(store_.read_key(KeySlot::Free)), "secret_store_unavailable");
  EXPECT_EQ(store_.has_key(KeySlot::Free), std::unexpected(ErrorCode::SecretStoreUnavailable));
  vault_->fail_writes(kErrorInvalidParameter);
  EXPECT_EQ(store_.write_key(KeySlot::Free, bytes_of("new")),
            std::unexpected(ErrorCode::SecretStoreUnavailable));
  vault_->fail_removes(5);
  EXPECT_EQ(store_.delete_key(KeySlot::Free), std::unexpected(ErrorCode::SecretStoreUnavailable));
  // Passing 0 clears the fault, and the key planted at the start can now be deleted.
  vault_->fail_removes(0);
  EXPECT_TRUE(store_.delete_key(KeySlot::Free));
  EXPECT_TRUE(store_.delete_key(KeySlot::Free));  // nothing there counts as deleted
  EXPECT_EQ(vault_->size(), 0u);
}

TEST_F(KeyStore, WritesOneGenericCredentialPerSlot) {
  ASSERT_TRUE(store_.write_key(KeySlot::Paid, bytes_of("AIza-paid")));
  // Writing one slot must not create the other.
  EXPECT_FALSE(vault_->stored(kFreeKeyTarget).has_value());
  const auto c = vault_->stored(kPaidKeyTarget);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(vault_->last_write_flags(), 0u);
  EXPECT_EQ(c->flags, 0u);
  EXPECT_EQ(c->type, kCredTypeGeneric);
  EXPECT_EQ(c->target_name, u"quorel/gemini-api-key-paid");
  EXPECT_FALSE(c->comment.has_value());
  EXPECT_EQ(c->last_written, 0u);
  EXPECT_EQ(c->persist, kCredPersistLocalMachine);
  EXPECT_EQ(c->attribute_count, 0u);
  EXPECT_FALSE(c->target_alias.has_value());
  EXPECT_EQ(c->user_name, u"quorel");
  // Twice the key's length, no terminating zero.
  EXPECT_EQ(c->blob.text(), utf16le_bytes("AIza-paid"));

  ASSERT_TRUE(store_.write_key(KeySlot::Free, bytes_of(" AIza-free\n")));
  EXPECT_EQ(outcome(store_.read_key(KeySlot::Free)), "AIza-free");
  EXPECT_EQ(outcome(store_.read_key(KeySlot::Paid)), "AIza-paid");
  // A second write to the same slot replaces the key and does not fail because one exists.
  ASSERT_TRUE(store_.write_key(KeySlot::Free, bytes_of("second")));
  EXPECT_EQ(outcome(store_.read_key(KeySlot::Free)), "second");

  // Writing does not apply the character rule that reading does. The four UTF-8 bytes become a
  // surrogate pair, so the blob has 2 + 4 = 6 bytes.
  ASSERT_TRUE(store_.write_key(KeySlot::Free, bytes_of("a\xf0\x9f\x98\x80")));
  EXPECT_EQ(vault_->stored(kFreeKeyTarget)->blob.text(), utf16le(u"a\U0001F600"));
}

TEST_F(KeyStore, EveryBufferThatHeldAKeyIsZeroedWhenFreed) {
  // At 29 bytes the key does not fit the inline buffer of std::string in the common standard
  // libraries, so a copy goes to the heap, where the scan can find it.
  constexpr std::string_view kKey = "AIzaSyD-secret-key-0123456789";
  // Each encoding needs its own pass, since the UTF-16 form has a zero after each letter and does
  // not contain the UTF-8 bytes in a row.
  for (const std::string& needle : {std::string(kKey), utf16le_bytes(kKey)}) {
    {
      // The scan sees a freed copy that was not zeroed.
      quorel::testing::FreedMemoryScan control(needle);
      { const std::string leak(needle); }
      // Without this proof that a leak is seen, the zero hits expected below would mean nothing,
      // so the test stops here if it fails.
      ASSERT_EQ(control.hits(), 1u);
    }
    // Blobs as another tool may have stored them, made before the scan: the test's own copies
    // are not the store's to zero.
    const std::string untrimmed_utf8 = " " + std::string(kKey) + " \n";
    const std::string utf16_with_zeros = utf16le_bytes(kKey) + std::string(4, '\0');
    quorel::testing::FreedMemoryScan scan(needle);
    {
      ASSERT_TRUE(store_.write_key(KeySlot::Free, bytes_of(kKey)));
      ASSERT_TRUE(store_.write_key(KeySlot::Free, bytes_of(kKey)));  // replaces the first
      { auto key = store_.read_key(KeySlot::Free); }
      EXPECT_EQ(store_.has_key(KeySlot::Free), true);
      // UTF-8 of even length: its UTF-16 reading is made and thrown away.
      vault_->plant(kPaidKeyTarget, untrimmed_utf8);
      { auto key = store_.read_key(KeySlot::Paid); }
      vault_->plant(kPaidKeyTarget, utf16_with_zeros);
      { auto key = store_.read_key(KeySlot::Paid); }
      // Deleting both keys inside the scan makes the vault give up its last blobs while freed
      // blocks are still being watched.
      ASSERT_TRUE(store_.delete_key(KeySlot::Free));
      ASSERT_TRUE(store_.delete_key(KeySlot::Paid));
    }
    // Guards against an idle scan: if no block had been freed, zero hits would hold for no reason.
    EXPECT_GT(scan.blocks_freed(), 0u);
    EXPECT_EQ(scan.hits(), 0u);
  }
}

}  // namespace
}  // namespace quorel::store
