#include <gtest/gtest.h>

#include <vector>

#include "quorel/platform/registry.hpp"

namespace quorel::platform::registry {
namespace {

TEST(SimRegistryTest, KeysListInTheOrderMadeAndNamesIgnoreAsciiCase) {
  SimRegistry reg;
  reg.add_key(Hive::LocalMachine, u"SOFTWARE\\Clients\\B");
  reg.set_text(Hive::LocalMachine, u"software\\clients\\A\\shell", u"", u"cmd");
  auto key = reg.open_key(Hive::LocalMachine, u"Software\\CLIENTS", 0, kKeyRead).value();
  EXPECT_EQ(key->enum_key(0, 256).value(), u"B");
  EXPECT_EQ(key->enum_key(1, 256).value(), u"A");
  EXPECT_EQ(key->enum_key(2, 256).error(), kErrorNoMoreItems);
  EXPECT_EQ(key->enum_key(0, 1).error(), kErrorMoreData);
  EXPECT_EQ(reg.open_key(Hive::CurrentUser, u"SOFTWARE\\Clients", 0, kKeyRead).error(),
            kErrorFileNotFound);
  EXPECT_EQ(reg.open_keys(), 1u);
  key.reset();
  EXPECT_EQ(reg.open_keys(), 0u);
}

TEST(SimRegistryTest, TextValuesComeAsUtf16WithTheirEndMark) {
  SimRegistry reg;
  reg.set_text(Hive::CurrentUser, u"K", u"", u"ab");
  reg.set_number(Hive::CurrentUser, u"K", u"n", 7);
  std::vector<std::uint8_t> buffer(16, 0xEE);
  EXPECT_EQ(reg.get_value(Hive::CurrentUser, u"k", u"", kRestrictToText, buffer).value(), 6u);
  EXPECT_EQ(buffer[0], 'a');
  EXPECT_EQ(buffer[2], 'b');
  EXPECT_EQ(buffer[4], 0);
  EXPECT_EQ(reg.get_value(Hive::CurrentUser, u"K", u"n", kRestrictToText, buffer).error(),
            kErrorUnsupportedType);
  std::vector<std::uint8_t> small(5);
  EXPECT_EQ(reg.get_value(Hive::CurrentUser, u"K", u"", kRestrictToText, small).error(),
            kErrorMoreData);
  EXPECT_EQ(reg.get_value(Hive::CurrentUser, u"K", u"missing", kRestrictToText, buffer).error(),
            kErrorFileNotFound);
}

}  // namespace
}  // namespace quorel::platform::registry
