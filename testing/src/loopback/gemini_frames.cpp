/*
 * Plays the server side of a WebSocket connection by hand: it answers the upgrade, builds server
 * frames and unmasks client frames. The upgrade has to come first, because RawFrameReader takes
 * the first byte it reads as the start of a frame. Bytes read beyond one frame stay in its buffer
 * for the next call. An empty result means that the input ended or did not fit.
 */
#include "quorel/testing/gemini_frames.hpp"

#include <array>
#include <span>

namespace quorel::testing {

std::string server_frame(std::uint8_t opcode, std::string_view payload) {
  std::string f;
  // The top bit marks the final fragment, so each frame is a whole message: opcode 1 gives 0x81.
  f.push_back(static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  // Shortest form that fits, high byte first: 5 is one byte, 300 becomes 126, 1, 44, and 70000
  // becomes 127 and eight bytes. The mask bit stays clear, as server frames need.
  if (n < 126) {
    f.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  f.append(payload);
  return f;
}

std::string server_close_frame(std::optional<std::uint16_t> code, std::string_view reason) {
  std::string payload;
  // Without a code the payload is empty and the reason is dropped, since a reason can only follow
  // a code.
  if (code) {
    payload.push_back(static_cast<char>(*code >> 8));
    payload.push_back(static_cast<char>(*code & 0xff));
    payload.append(reason);
  }
  return server_frame(8, payload);
}

bool RawFrameReader::fill(std::size_t n) {
  std::array<char, 4096> chunk{};
  while (buffer_.size() < n) {
    const std::size_t got = c_.read_some(chunk);
    if (got == 0) return false;
    buffer_.append(chunk.data(), got);
  }
  return true;
}

std::optional<RawFrame> RawFrameReader::next() {
  if (!fill(2)) return std::nullopt;
  const auto b0 = static_cast<std::uint8_t>(buffer_[0]);
  const auto b1 = static_cast<std::uint8_t>(buffer_[1]);
  if ((b1 & 0x80) == 0) return std::nullopt;  // client frames are masked
  std::size_t at = 2;
  std::uint64_t len = b1 & 0x7f;
  const std::size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
  // The 4 are the mask key, which sits between the length and the payload.
  if (!fill(at + extra + 4)) return std::nullopt;
  if (extra != 0) {
    len = 0;
    for (std::size_t i = 0; i < extra; ++i)
      len = (len << 8) | static_cast<std::uint8_t>(buffer_[at + i]);
    at += extra;
  }
  const std::string mask = buffer_.substr(at, 4);
  at += 4;
  if (!fill(at + len)) return std::nullopt;
  RawFrame f;
  f.opcode = b0 & 0x0f;
  f.payload = buffer_.substr(at, len);
  for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= mask[i % 4];
  buffer_.erase(0, at + len);
  return f;
}

// The view points into the caller's buffer and ends where reading stopped, so it may include bytes
// after the blank line. A head that does not fit gives nullopt.
std::optional<std::string_view> read_head_by_hand(LoopbackConnection& c, std::span<char> into) {
  std::size_t n = 0;
  while (std::string_view(into.data(), n).find("\r\n\r\n") == std::string_view::npos) {
    if (n == into.size()) return std::nullopt;
    const std::size_t got = c.read_some(into.subspan(n));
    if (got == 0) return std::nullopt;
    n += got;
  }
  return std::string_view(into.data(), n);
}

bool upgrade_by_hand(LoopbackConnection& c, std::string* head) {
  // Not freed while the test runs.
  std::array<char, 8192> request{};
  const auto text = read_head_by_hand(c, request);
  if (!text) return false;
  constexpr std::string_view kName = "Sec-WebSocket-Key: ";
  const std::size_t name_at = text->find(kName);
  // The field name must match exactly, upper and lower case included.
  if (name_at == std::string_view::npos) return false;
  const std::size_t at = name_at + kName.size();
  const std::string_view key = text->substr(at, text->find("\r\n", at) - at);
  if (head != nullptr) *head = std::string(*text);
  return c.write_raw(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
      websocket_accept(key) + "\r\n\r\n");
}

}  // namespace quorel::testing
