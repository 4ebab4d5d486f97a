/*
 * Checks how endpoints are listed: their kind, name, default mark, driver texts and channel count,
 * and which failures spoil a whole list. Most tests go through `devices`, which runs the query on
 * a thread of its own and returns finished device entries. Where the raw property values matter,
 * the lower-level list_endpoints is called directly. Endpoints come back in the order in which
 * they were added, and the tests index the results by that order.
 */
#include "quorel/audio/endpoints.hpp"

#include "audio_world.hpp"
#include "quorel/audio/com.hpp"
#include "quorel/base/panic.hpp"

namespace quorel::audio::testing {
namespace {

using core::DeviceFlow;
using core::DeviceKind;

class DeviceListTest : public AudioWorld {
 protected:
  std::vector<core::DeviceInfo> list(DeviceFlow flow) { return devices.list_devices(flow).value(); }
  // Runs on the test's own thread, which therefore has to enter COM itself; `com` must outlive the
  // enumerator used in the next line.
  std::vector<EndpointEntry> entries(DeviceFlow flow) {
    ComScope com(*sim);
    return list_endpoints(*sim->create_device_enumerator().value(), flow).value();
  }
};

// The cable's driver id wins over the enumerator and is compared whole, ignoring case, so one
// extra character makes it an ordinary driver. Under the enumerator "root", in any case, a device
// with another driver id is Software and one without a driver id is Virtual. Everything else is
// Physical, "ROOTX" included.
TEST_F(DeviceListTest, KindsFollowTheDriverAndEnumeratorRules) {
  const struct {
    const char16_t* id;
    std::optional<std::u16string> matching;
    std::optional<std::u16string> enumerator;
    DeviceKind kind;
  } cases[] = {
      {u"cable", u"VBAudioVACWDM", u"USB", DeviceKind::Virtual},
      {u"cable-mixed", u"vbAudioVacWdm", std::nullopt, DeviceKind::Virtual},
      {u"not-cable", u"vbaudiovacwdm2", std::nullopt, DeviceKind::Physical},  // 14 bytes
      {u"root-lower", std::nullopt, u"root", DeviceKind::Virtual},
      {u"root-driver", u"other_driver", u"RoOt", DeviceKind::Software},
      {u"rooted", std::nullopt, u"ROOTX", DeviceKind::Physical},
      {u"usb", u"usb_driver", u"USB", DeviceKind::Physical},
      {u"unnamed-bus", std::nullopt, std::nullopt, DeviceKind::Physical},
  };
  for (const auto& c : cases) {
    SimEndpoint e = SimEndpoint::render(c.id);
    e.matching_device_id = c.matching;
    e.enumerator_name = c.enumerator;
    sim->add_endpoint(e);
  }
  const auto got = list(DeviceFlow::Render);
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, cases[i].kind) << got[i].id;
    EXPECT_EQ(got[i].flow, DeviceFlow::Render);
  }
}

TEST_F(DeviceListTest, OnlyTheByteForByteDefaultIsMarkedAndNamesFallBackToTheId) {
  // The first two ids differ in case alone, so a comparison that ignored case would mark both as
  // default.
  sim->add_endpoint(SimEndpoint::capture(u"{MIC}").named(u"Microphone"));
  sim->add_endpoint(SimEndpoint::capture(u"{mic}").named(u""));
  sim->add_endpoint(SimEndpoint::capture(u"{other}"));
  // A name that cannot be read is treated like an empty one: the id takes its place and the
  // endpoint stays in the list.
  sim->set_property_failure(u"{other}", ca::PropertyKey::FriendlyName, ca::kFail);
  sim->set_default(ca::DataFlow::Capture, ca::Role::Console, u"{mic}");

  const auto got = list(DeviceFlow::Capture);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (core::DeviceInfo{"{MIC}", "Microphone", DeviceFlow::Capture, false,
                                      DeviceKind::Physical}));
  EXPECT_TRUE(got[1].is_default);
  EXPECT_EQ(got[1].name, "{mic}");  // an empty friendly name is no name
  EXPECT_EQ(got[2].name, "{other}");
  EXPECT_EQ(devices.default_device_id(DeviceFlow::Capture).value(), "{mic}");

  sim->set_default(ca::DataFlow::Capture, ca::Role::Console, std::nullopt);
  // Having no default is a valid answer, not an error: the call succeeds with an empty value.
  EXPECT_EQ(devices.default_device_id(DeviceFlow::Capture).value(), std::nullopt);
  for (const auto& d : list(DeviceFlow::Capture)) EXPECT_FALSE(d.is_default);
  EXPECT_TRUE(list(DeviceFlow::Render).empty());
}

// 511 characters are the longest text accepted; 512 count as missing, as do an unpaired surrogate
// and an empty text. The endpoint itself is still listed.
TEST_F(DeviceListTest, PropertyTextsTooLongOrNotTextCountAsMissing) {
  sim->add_endpoint(SimEndpoint::render(u"a").matching(std::u16string(511, u'x')));
  sim->add_endpoint(SimEndpoint::render(u"b").matching(std::u16string(512, u'x')));
  sim->add_endpoint(SimEndpoint::render(u"c").matching(u"\xD800"));  // a lone surrogate
  sim->add_endpoint(SimEndpoint::render(u"d").enumerator(u""));
  const auto got = entries(DeviceFlow::Render);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].matching_device_id->size(), 511u);
  EXPECT_FALSE(got[1].matching_device_id);
  EXPECT_FALSE(got[2].matching_device_id);
  EXPECT_FALSE(got[3].enumerator_name);
}

TEST_F(DeviceListTest, DeviceFormatChannelsByTheFormatRules) {
  auto blob = [](std::uint16_t tag, std::uint16_t channels, std::uint16_t extra, std::size_t size) {
    ca::WaveFormat f;
    f.format_tag = tag;
    f.channels = channels;
    f.cb_size = extra;
    auto b = ca::wave_format_bytes(f);
    // Cuts or pads the bytes to the wanted size whatever the header claims, so that a blob can be
    // shorter than its format needs.
    b.resize(size, 0);
    return ca::PropVariant::bytes(b);
  };
  // A plain header takes 18 bytes, so 17 are refused. The extensible form adds 22, making 40: both
  // the announced extra size and the real length must reach that, and 21 or 39 fails. Zero
  // channels, another format tag or a value that is not a blob gives no count.
  const struct {
    ca::PropVariant value;
    std::optional<std::uint16_t> channels;
  } cases[] = {
      {blob(ca::kWaveFormatPcm, 2, 0, 18), 2},
      {blob(ca::kWaveFormatIeeeFloat, 6, 0, 18), 6},
      {blob(ca::kWaveFormatPcm, 0, 0, 18), std::nullopt},
      {blob(ca::kWaveFormatPcm, 2, 0, 17), std::nullopt},
      {blob(ca::kWaveFormatExtensible, 8, 22, 40), 8},
      {blob(ca::kWaveFormatExtensible, 8, 21, 40), std::nullopt},
      {blob(ca::kWaveFormatExtensible, 8, 22, 39), std::nullopt},
      {blob(0x55, 2, 0, 18), std::nullopt},
      {ca::PropVariant::wide_text(u"2"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(device_format_channels(c.value), c.channels);
}

TEST_F(DeviceListTest, AnUnreadableIdSkipsTheEndpointAFailingItemFailsTheList) {
  sim->add_endpoint(SimEndpoint::render(u"a"));
  sim->add_endpoint(SimEndpoint::render(u"b"));
  // Stays in force for the rest of the test, so "a" remains unreadable in the later lists too.
  sim->inject(SimFault::fail(SimCall::DeviceGetId).on("a"));
  const auto got = list(DeviceFlow::Render);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "b");

  // Lets the first item through and fails the second: a list that is already partly built is
  // dropped, not returned short.
  sim->inject(SimFault::fail(SimCall::CollectionItem, ca::kDeviceInvalidated).after(1).only(1));
  EXPECT_EQ(devices.list_devices(DeviceFlow::Render).error(), ErrorCode::DeviceLost);
  sim->inject(SimFault::null(SimCall::EnumEndpoints).only(1));
  EXPECT_EQ(devices.list_devices(DeviceFlow::Render).error(), ErrorCode::DeviceUnavailable);
  // The list needs the default to set its marks, so a failed lookup fails the list, unlike a
  // default that simply is not set.
  sim->inject(SimFault::fail(SimCall::GetDefaultEndpoint).only(1));
  EXPECT_EQ(devices.list_devices(DeviceFlow::Render).error(), ErrorCode::DeviceUnavailable);
  sim->inject(SimFault::fail(SimCall::CoInitialize).only(1));
  EXPECT_EQ(devices.list_devices(DeviceFlow::Render).error(), ErrorCode::Internal);
  EXPECT_EQ(sim->com_balance(), 0);
}

TEST_F(DeviceListTest, QueriesRunOnTheirOwnNamedThreadAndAPanicGivesInternal) {
  const auto name = run_on_query_thread(
      []() -> core::AudioResult<std::string> { return std::string(base::current_thread_name()); });
  EXPECT_EQ(name.value(), "quorel-audio-query");
  // The panic must stay on the query thread and reach the caller as an ordinary error value.
  const auto panicked =
      run_on_query_thread([]() -> core::AudioResult<int> { base::panic("query body failed"); });
  EXPECT_EQ(panicked.error(), ErrorCode::Internal);
  for (const auto& r : sim->calls()) EXPECT_EQ(r.thread, "quorel-audio-query");
}

}  // namespace
}  // namespace quorel::audio::testing
