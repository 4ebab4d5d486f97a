#pragma once
// The close of the live websocket: the peer's close code read off the wire, and our own close frame
// and TLS goodbye framed below the websocket library.

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "quorel/gemini/transport.hpp"

namespace quorel::gemini::close_framing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

// Follows what the server sends, the upgrade's answer and then its frames, to read the code of its
// close frame before the websocket library checks it: the library refuses a reserved code as a
// protocol violation and forgets it, and the code decides how the session ends.
class PeerCloseWatch {
 public:
  void feed(const std::uint8_t* p, std::size_t n) {
    while (n > 0 && at_ != At::Done) {
      if (at_ == At::Payload && !(close_ && close_bytes_ < 2)) {
        const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, n));
        p += skip;
        n -= skip;
        remaining_ -= skip;
        if (remaining_ == 0) at_ = close_ ? At::Done : At::FrameHeader;
        continue;
      }
      step(*p++);
      --n;
    }
  }
  std::optional<std::uint16_t> code() const { return code_; }

 private:
  enum class At : std::uint8_t { Answer, FrameHeader, Payload, Done };

  void step(std::uint8_t byte) {
    switch (at_) {
      case At::Answer: {
        static constexpr std::string_view kEnd = "\r\n\r\n";
        if (byte == static_cast<std::uint8_t>(kEnd[matched_])) {
          if (++matched_ == kEnd.size()) at_ = At::FrameHeader;
        } else {
          matched_ = byte == '\r' ? 1 : 0;
        }
        break;
      }
      case At::FrameHeader:
        header_[header_size_++] = byte;
        if (header_size_ >= 2 && header_size_ == header_needed()) start_payload();
        break;
      case At::Payload:  // the first two bytes of a close frame's payload
        code_part_ = static_cast<std::uint16_t>((code_part_ << 8) | byte);
        if (++close_bytes_ == 2 && !masked_) code_ = code_part_;
        if (--remaining_ == 0) at_ = At::Done;
        break;
      case At::Done:
        break;
    }
  }
  std::size_t header_needed() const {
    const std::uint8_t len = header_[1] & 0x7f;
    return 2 + (len == 126 ? 2 : len == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
  }
  void start_payload() {
    const std::uint8_t len = header_[1] & 0x7f;
    std::uint64_t size = len;
    if (len >= 126) {
      size = 0;
      for (std::size_t i = 2; i < (len == 126 ? 4u : 10u); ++i) size = (size << 8) | header_[i];
    }
    close_ = (header_[0] & 0x0f) == 8;
    masked_ = (header_[1] & 0x80) != 0;
    header_size_ = 0;
    remaining_ = size;
    close_bytes_ = 0;
    if (remaining_ > 0) {
      at_ = At::Payload;
    } else if (close_) {
      at_ = At::Done;
    }
  }

  At at_ = At::Answer;
  std::size_t matched_ = 0;
  std::array<std::uint8_t, 14> header_{};
  std::size_t header_size_ = 0;
  std::uint64_t remaining_ = 0;
  bool close_ = false;
  bool masked_ = false;
  std::size_t close_bytes_ = 0;
  std::uint16_t code_part_ = 0;
  std::optional<std::uint16_t> code_;
};

// Between the websocket and its transport, so that we can frame our own close on the stream the
// websocket reads: the library's close reads and discards every message up to the peer's close,
// and the usage the service still reports in them would be lost. Once our close frame is on its
// way, the websocket's own writes (pongs, its answer to the peer's close) are dropped.
template <class Next>
class CloseFraming {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit CloseFraming(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(error_code, std::size_t)>(
        [this](auto h, const Buffers& b) {
          next_.async_read_some(b,
                                [this, b, h = std::move(h)](error_code ec, std::size_t n) mutable {
                                  watch(b, n);
                                  std::move(h)(ec, n);
                                });
        },
        handler, buffers);
  }
  // The code of the server's close frame as it was sent, valid or not.
  std::optional<std::uint16_t> peer_close_code() const { return watch_.code(); }

  // The websocket's writes. Each goes out whole, so a close frame of ours never lands inside one.
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(error_code, std::size_t)>(
        [this](auto h, const Buffers& b) {
          if (close_started_) {
            const std::size_t n = asio::buffer_size(b);
            asio::post(get_executor(),
                       [h = std::move(h), n]() mutable { std::move(h)(error_code{}, n); });
            return;
          }
          writing_ = true;
          asio::async_write(next_, b,
                            [this, h = std::move(h)](error_code ec, std::size_t n) mutable {
                              writing_ = false;
                              // The upgrade request, if this was it, is out or failed.
                              beast::get_lowest_layer(next_).rate_policy().wipe();
                              // Before the handler, which may be the last holder of this layer.
                              if (pending_close_) write_close();
                              std::move(h)(ec, n);
                            });
        },
        handler, buffers);
  }

  // One masked close frame with `code` and no reason, after the websocket's write under way.
  void async_write_close(std::uint16_t code, std::function<void(error_code)> done) {
    close_started_ = true;
    close_frame_[0] = 0x88;      // final, close
    close_frame_[1] = 0x80 | 2;  // masked, two bytes of payload
    if (RAND_bytes(close_frame_.data() + 2, 4) != 1) {
      asio::post(get_executor(), [done = std::move(done)] { done(asio::error::no_memory); });
      return;
    }
    close_frame_[6] = static_cast<std::uint8_t>((code >> 8) ^ close_frame_[2]);
    close_frame_[7] = static_cast<std::uint8_t>((code & 0xff) ^ close_frame_[3]);
    pending_close_ = std::move(done);
    if (!writing_) write_close();
  }

  // The TLS goodbye outlives the websocket: `owner` is kept alive while it runs, at most for
  // kGoodbyeBound on `timers`.
  void bind_goodbye(std::shared_ptr<ClockTimers> timers, std::weak_ptr<void> owner) {
    timers_ = std::move(timers);
    owner_ = std::move(owner);
  }
  // The TLS goodbye still waits for the peer's; the socket is its to close.
  bool ending() const { return ending_; }

  // The end of the connection after the close handshake. The websocket is told at once that the
  // connection is over: a peer that keeps it open after its last frame must not hold the read
  // that met that frame, and with it every bound of the session. TLS says goodbye meanwhile and
  // waits a little for the peer's answer, so that a peer still reading finds a clean end.
  template <class Handler>
  void async_end(Handler&& handler) {
    shut_ = true;
    if constexpr (requires { next_.async_shutdown([](error_code) {}); }) {
      ending_ = true;
      std::shared_ptr<void> life = owner_.lock();
      next_.async_shutdown([this, life](error_code) {
        ending_ = false;
        if (goodbye_ticket_) timers_->cancel(*std::exchange(goodbye_ticket_, std::nullopt));
        close_socket();
      });
      if (timers_) {
        const base::OptInstant at = base::checked_add(timers_->clock().elapsed(), kGoodbyeBound);
        if (at) {
          goodbye_ticket_ = timers_->start(*at, get_executor(), [this, weak = owner_] {
            const auto alive = weak.lock();
            if (alive && ending_) close_socket();  // the shutdown then ends as aborted
          });
        }
      }
    } else {
      close_socket();
    }
    asio::post(get_executor(),
               [h = std::forward<Handler>(handler)]() mutable { std::move(h)(error_code{}); });
  }

 private:
  void write_close() {
    auto done = std::exchange(pending_close_, nullptr);
    if (shut_) {
      asio::post(get_executor(),
                 [done = std::move(done)] { done(asio::error::operation_aborted); });
      return;
    }
    writing_ = true;
    asio::async_write(next_, asio::buffer(close_frame_),
                      [this, done = std::move(done)](error_code ec, std::size_t) {
                        writing_ = false;
                        done(ec);
                      });
  }

  template <class Buffers>
  void watch(const Buffers& b, std::size_t n) {
    for (auto it = asio::buffer_sequence_begin(b); n > 0 && it != asio::buffer_sequence_end(b);
         ++it) {
      const asio::const_buffer part(*it);
      const std::size_t take = std::min(n, part.size());
      watch_.feed(static_cast<const std::uint8_t*>(part.data()), take);
      n -= take;
    }
  }

  void close_socket() {
    error_code ignored;
    beast::get_lowest_layer(next_).socket().close(ignored);
  }

  static constexpr base::Duration kGoodbyeBound = base::Duration::from_secs(2);

  Next next_;
  PeerCloseWatch watch_;
  std::shared_ptr<ClockTimers> timers_;
  std::weak_ptr<void> owner_;
  std::optional<ClockTimers::Ticket> goodbye_ticket_;
  bool ending_ = false;
  bool writing_ = false;
  bool close_started_ = false;
  bool shut_ = false;
  std::array<std::uint8_t, 8> close_frame_{};
  std::function<void(error_code)> pending_close_;
};

// The websocket's end of the connection once the close frames were exchanged.
template <class Next, class Handler>
void async_teardown(beast::role_type, CloseFraming<Next>& layer, Handler&& handler) {
  layer.async_end(std::forward<Handler>(handler));
}

}  // namespace quorel::gemini::close_framing
