#pragma once
// The server side of websocket framing, for loopback peers that speak raw frames: unmasked frames
// out, masked frames in. Lets a peer act after the client's close frame, which a websocket
// library's own server would answer and end on.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorel/testing/loopback_server.hpp"

namespace quorel::testing {

struct RawFrame {
  std::uint8_t opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
  std::string payload;      // unmasked
};

// One unmasked, final frame.
std::string server_frame(std::uint8_t opcode, std::string_view payload);
// A close frame with `code` and `reason`; no code gives an empty payload.
std::string server_close_frame(std::optional<std::uint16_t> code, std::string_view reason = {});

// Reads frames from a raw connection (after an upgrade done by hand).
class RawFrameReader {
 public:
  explicit RawFrameReader(LoopbackConnection& c) : c_(c) {}
  // The next whole frame; none once the peer left or sent something unreadable.
  std::optional<RawFrame> next();

 private:
  bool fill(std::size_t n);
  LoopbackConnection& c_;
  std::string buffer_;
};

// Reads a request's head by hand into `into`, memory the caller owns: requests hold API keys,
// and tests that look for them in freed memory must find none of the peer's copies. None when the
// peer left or the head does not fit.
std::optional<std::string_view> read_head_by_hand(LoopbackConnection& c, std::span<char> into);

// Reads the upgrade request by hand and answers 101. The request's head, when asked for.
bool upgrade_by_hand(LoopbackConnection& c, std::string* head = nullptr);

}  // namespace quorel::testing
