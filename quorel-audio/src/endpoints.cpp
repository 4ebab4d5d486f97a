#include "quorel/audio/endpoints.hpp"

#include <array>

#include "quorel/audio/audio_error.hpp"
#include "quorel/audio/com.hpp"
#include "quorel/base/text.hpp"

namespace quorel::audio {

namespace {

// PropVariantToString's buffer: longer texts count as missing.
constexpr std::size_t kPropertyUnits = 512;

std::optional<std::string> text_of(std::u16string_view units) {
  auto t = base::utf16_to_utf8(units);
  if (!t) return std::nullopt;
  return std::move(*t);
}

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::string friendly_name(ca::Device& device, const std::string& id) {
  auto store = present(device.open_property_store());
  if (!store) return id;
  const auto value = (*store)->get_value(ca::PropertyKey::FriendlyName);
  if (!value) return id;
  const auto units = ca::prop_variant_to_string_alloc(*value);
  if (!units) return id;
  // An empty name says no more than an unreadable one.
  auto text = text_of(*units);
  return text && !text->empty() ? std::move(*text) : id;
}

std::optional<std::uint16_t> read_channels(ca::Device& device) {
  auto store = present(device.open_property_store());
  if (!store) return std::nullopt;
  const auto value = (*store)->get_value(ca::PropertyKey::DeviceFormat);
  if (!value) return std::nullopt;
  return device_format_channels(*value);
}

core::DeviceKind kind_of(const EndpointEntry& e) {
  if (is_vb_cable_driver(e.matching_device_id)) return core::DeviceKind::Virtual;
  if (e.enumerator_name && base::equals_ignore_ascii_case(*e.enumerator_name, "ROOT")) {
    return e.matching_device_id ? core::DeviceKind::Software : core::DeviceKind::Virtual;
  }
  return core::DeviceKind::Physical;
}

}  // namespace

std::optional<std::uint16_t> device_format_channels(const ca::PropVariant& value) {
  if (value.type != ca::VarType::Blob || value.blob.size() < ca::kWaveFormatBaseBytes) {
    return std::nullopt;
  }
  const auto& b = value.blob;
  const std::uint16_t tag = le16(b, 0);
  const std::uint16_t channels = le16(b, 2);
  const std::uint16_t extra = le16(b, 16);
  if ((tag == ca::kWaveFormatPcm || tag == ca::kWaveFormatIeeeFloat) && channels != 0) {
    return channels;
  }
  if (tag == ca::kWaveFormatExtensible && extra >= ca::kWaveFormatExtensibleExtra &&
      b.size() >= ca::kWaveFormatBaseBytes + extra) {
    return channels;
  }
  return std::nullopt;
}

bool is_vb_cable_driver(const std::optional<std::string>& matching_device_id) {
  return matching_device_id && matching_device_id->size() == 13 &&
         base::equals_ignore_ascii_case(*matching_device_id, "vbaudiovacwdm");
}

bool cable_end_before(const EndpointEntry& a, const EndpointEntry& b) {
  const std::uint32_t ca_ = a.channels.value_or(65535);
  const std::uint32_t cb = b.channels.value_or(65535);
  if (ca_ != cb) return ca_ < cb;
  return a.id < b.id;
}

std::optional<std::string> read_property_string(ca::Device& device, ca::PropertyKey key) {
  auto store = present(device.open_property_store());
  if (!store) return std::nullopt;
  const auto value = (*store)->get_value(key);
  if (!value) return std::nullopt;
  std::array<char16_t, kPropertyUnits> units{};
  if (ca::failed(ca::prop_variant_to_string(*value, units))) return std::nullopt;
  const std::u16string_view text(units.data());
  if (text.empty()) return std::nullopt;
  return text_of(text);
}

std::expected<std::optional<std::string>, ErrorCode> default_endpoint_id(ca::DeviceEnumerator& e,
                                                                         core::DeviceFlow flow,
                                                                         ca::Role role) {
  auto device = e.get_default_audio_endpoint(to_data_flow(flow), role);
  if (!device && device.error() == ca::kNotFound) return std::optional<std::string>();
  device = present(std::move(device));
  if (!device) return std::unexpected(error_code_from_hresult(device.error()));
  const auto id = (*device)->get_id();
  if (!id) return std::unexpected(error_code_from_hresult(id.error()));
  auto text = text_of(*id);
  if (!text) return std::unexpected(ErrorCode::Internal);
  return text;
}

std::expected<std::vector<EndpointEntry>, ErrorCode> list_endpoints(ca::DeviceEnumerator& e,
                                                                    core::DeviceFlow flow) {
  const auto default_id = default_endpoint_id(e, flow, ca::Role::Console);
  if (!default_id) return std::unexpected(default_id.error());
  auto collection = present(e.enum_audio_endpoints(to_data_flow(flow), ca::kDeviceStateActive));
  if (!collection) return std::unexpected(error_code_from_hresult(collection.error()));
  const auto count = (*collection)->get_count();
  if (!count) return std::unexpected(error_code_from_hresult(count.error()));

  std::vector<EndpointEntry> entries;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto device = present((*collection)->item(i));
    if (!device) return std::unexpected(error_code_from_hresult(device.error()));
    ca::Device& d = **device;
    const auto wide_id = d.get_id();
    if (!wide_id) continue;
    auto id = text_of(*wide_id);
    if (!id) continue;

    EndpointEntry entry;
    entry.name = friendly_name(d, *id);
    entry.id = std::move(*id);
    entry.flow = flow;
    entry.matching_device_id = read_property_string(d, ca::PropertyKey::MatchingDeviceId);
    entry.enumerator_name = read_property_string(d, ca::PropertyKey::EnumeratorName);
    entry.channels = read_channels(d);
    entry.is_default = *default_id && **default_id == entry.id;
    entry.kind = kind_of(entry);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace quorel::audio
