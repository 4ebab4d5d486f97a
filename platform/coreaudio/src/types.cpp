/*
 * Turns the module's values into text and into fixed byte layouts. Numbers are written low byte
 * first through put16 and put32, whatever the byte order of the host, and get32 reads them back
 * the same way. Both text conversions share as_text, so they accept the same value types.
 */
#include "quorel/platform/coreaudio/types.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quorel::platform::coreaudio {

std::string hresult_text(HResult hr) {
  // Without the cast a failure code held as a negative number would print with a minus sign.
  return fmt::format("0x{:08x}", static_cast<std::uint32_t>(hr));
}

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
// The caller must make sure that four bytes exist from `at` on. Each byte is widened before its
// shift, so the top one cannot run into a sign bit.
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

Result<std::u16string> as_text(const PropVariant& value) {
  switch (value.type) {
    case VarType::Empty:
      return std::u16string();
    case VarType::WideText:
      return value.text;
    case VarType::UInt32: {
      const std::string digits = std::to_string(value.number);
      // Digits are ASCII, so copying them one by one gives valid UTF-16.
      return std::u16string(digits.begin(), digits.end());
    }
    case VarType::Blob:
      break;
  }
  return std::unexpected(kTypeMismatch);
}

}  // namespace

std::vector<std::uint8_t> wave_format_bytes(const WaveFormat& f) {
  std::vector<std::uint8_t> out;
  out.reserve(kWaveFormatBaseBytes + kWaveFormatExtensibleExtra);
  put16(out, f.format_tag);
  put16(out, f.channels);
  put32(out, f.samples_per_sec);
  put32(out, f.avg_bytes_per_sec);
  put16(out, f.block_align);
  put16(out, f.bits_per_sample);
  put16(out, f.cb_size);
  // A smaller cb_size ends the output after 18 bytes; otherwise 22 more follow.
  if (f.cb_size >= kWaveFormatExtensibleExtra) {
    put16(out, f.valid_bits_per_sample);
    put32(out, f.channel_mask);
    put32(out, f.sub_format.data1);
    put16(out, f.sub_format.data2);
    put16(out, f.sub_format.data3);
    out.insert(out.end(), f.sub_format.data4.begin(), f.sub_format.data4.end());
  }
  return out;
}

HResult prop_variant_to_string(const PropVariant& value, std::span<char16_t> out) {
  auto text = as_text(value);
  if (!text) {
    if (!out.empty()) out[0] = 0;
    return text.error();
  }
  if (out.empty()) return kInvalidArg;
  // The empty buffer has to be ruled out first, or size() - 1 would wrap around. With 4 places,
  // abcd is cut to abc, terminated, and reported as kInsufficientBuffer.
  const std::size_t n = std::min(text->size(), out.size() - 1);
  std::copy_n(text->begin(), n, out.begin());
  out[n] = 0;
  return n < text->size() ? kInsufficientBuffer : kOk;
}

Result<std::u16string> prop_variant_to_string_alloc(const PropVariant& value) {
  return as_text(value);
}

std::vector<std::uint8_t> process_loopback_bytes(const ProcessLoopbackParams& p) {
  std::vector<std::uint8_t> out;
  put32(out, p.activation_type);
  put32(out, p.target_process_id);
  put32(out, p.loopback_mode);
  return out;
}

std::optional<ProcessLoopbackParams> process_loopback_from_bytes(std::span<const std::uint8_t> b) {
  // The exact length, three numbers of 4 bytes, keeps the get32 calls within bounds.
  if (b.size() != 12) return std::nullopt;
  return ProcessLoopbackParams{get32(b, 0), get32(b, 4), get32(b, 8)};
}

}  // namespace quorel::platform::coreaudio
