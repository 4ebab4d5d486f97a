#include "quorel/testing/live_peer.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <thread>

namespace quorel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

constexpr std::size_t kFrameSamples = 160;  // 10 ms at 16 kHz
constexpr double kInputRate = 16000.0;
constexpr double kReplyRate = 24000.0;
// Added to the turn pause on the silence timer, so that quiet frames still arriving get to end the
// turn before the timer does.
constexpr auto kSilenceSlack = std::chrono::milliseconds(200);

std::chrono::nanoseconds to_chrono(base::Duration d) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(d.as_nanos()));
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  // Four characters for every three bytes begun: 5 bytes give 4 * (7 / 3) = 8. EVP_EncodeBlock
  // also writes a closing zero, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Wants padded text, so a length that is no multiple of four is refused. Empty text is valid and
// gives no bytes.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<std::uint8_t>();
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as data: for "QUI=" it returns 3, and taking off the one '='
  // leaves the 2 real bytes.
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string seconds_text(base::Duration d) {
  char buf[48];
  // Nine digits keep the nanoseconds in place: 1.5 s becomes "1.500000000s".
  std::snprintf(buf, sizeof buf, "%llu.%09us", static_cast<unsigned long long>(d.secs()),
                d.subsec_nanos());
  return buf;
}

// Rounds up, so a started token counts as a whole one: 8000 samples at 16000 Hz and 25 tokens a
// second are 12.5, hence 13.
std::uint64_t tokens_for(std::size_t samples, double rate, std::uint64_t per_sec) {
  return static_cast<std::uint64_t>(
      std::ceil(static_cast<double>(samples) / rate * static_cast<double>(per_sec)));
}

// The setup's fields, or what is wrong with it.
struct SetupReading {
  std::string model;
  std::string language;
  std::optional<std::string> voice;
  std::vector<std::string> problems;
};

// Gathers as many problems as it can instead of stopping at the first. It returns early just where
// there is nothing further to read: no setup object, or no generationConfig.
SetupReading read_setup(const Json& message) {
  SetupReading r;
  // The contains test must stand before the index: operator[] on a const Json requires the key to
  // exist.
  if (!message.is_object() || message.size() != 1 || !message.contains("setup") ||
      !message["setup"].is_object()) {
    r.problems.push_back("the first message is not a setup message");
    return r;
  }
  const Json& setup = message["setup"];
  if (setup.contains("model") && setup["model"].is_string()) {
    r.model = setup["model"].get<std::string>();
    if (!r.model.starts_with("models/")) r.problems.push_back("setup.model is not a model name");
  } else {
    r.problems.push_back("setup.model missing");
  }
  const Json* gc = setup.contains("generationConfig") ? &setup["generationConfig"] : nullptr;
  if (gc == nullptr || !gc->is_object()) {
    r.problems.push_back("setup.generationConfig missing");
    return r;
  }
  // Compares the whole array, so "AUDIO" next to another modality is a problem as well.
  if (!gc->contains("responseModalities") || (*gc)["responseModalities"] != Json::array({"AUDIO"}))
    r.problems.push_back("responseModalities is not [\"AUDIO\"]");
  const Json* tc = gc->contains("translationConfig") ? &(*gc)["translationConfig"] : nullptr;
  if (tc != nullptr && tc->is_object() && tc->contains("targetLanguageCode") &&
      (*tc)["targetLanguageCode"].is_string() &&
      !(*tc)["targetLanguageCode"].get<std::string>().empty()) {
    r.language = (*tc)["targetLanguageCode"].get<std::string>();
  } else {
    r.problems.push_back("translationConfig.targetLanguageCode missing");
  }
  // A voice is optional: no speechConfig is fine, but one without a voice name is a problem.
  if (gc->contains("speechConfig")) {
    const Json& sc = (*gc)["speechConfig"];
    const Json::json_pointer at("/voiceConfig/prebuiltVoiceConfig/voiceName");
    // Looks up the full path first, since at() throws when a step of it is absent.
    const Json voice = sc.is_object() && sc.contains(at) ? sc.at(at) : Json();
    if (voice.is_string()) {
      r.voice = voice.get<std::string>();
    } else {
      r.problems.push_back("speechConfig without a voice name");
    }
  }
  return r;
}

}  // namespace

// State shared by the LivePeer, its io thread and the sessions. Each holds a shared pointer, so it
// outlives any handler still queued.
struct LivePeer::Impl : std::enable_shared_from_this<LivePeer::Impl> {
  Impl(LivePeerOptions o, std::shared_ptr<const base::Clock> c)
      : options(std::move(o)),
        clock(std::move(c)),
        tls(asio::ssl::context::tls_server),
        acceptor(io) {}

  class Session;

  LivePeerOptions options;
  std::shared_ptr<const base::Clock> clock;
  asio::io_context io;
  asio::ssl::context tls;
  tcp::acceptor acceptor;
  std::thread runner;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  LivePeerRecord rec;  // guarded by mutex
  bool stopping = false;
  // Weak, so that a session goes away with its last pending handler; a strong pointer here would
  // form a cycle with the session's impl_.
  std::vector<std::weak_ptr<Session>> sessions;  // io thread only

  base::Instant now() const { return clock->elapsed(); }

  // Changes the record under the mutex and wakes wait_until(). The mutex is not recursive, so fn
  // must not call update() or record() itself.
  template <class Fn>
  void update(Fn fn) {
    {
      std::lock_guard lock(mutex);
      fn(rec);
    }
    changed.notify_all();
  }

  void accept_next();
  void break_all();
  void shutdown_all();
};

// One client connection. Each pending operation captures a shared pointer to the session, which
// keeps it alive until the last of them has finished. Handlers run on the single io thread, so two
// never run at once.
class LivePeer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Impl> impl, tcp::socket socket, std::size_t index)
      : impl_(std::move(impl)),
        ws_(std::move(socket), impl_->tls),
        index_(index),
        silence_timer_(impl_->io),
        deadline_timer_(impl_->io) {}

  void start() {
    auto self = shared_from_this();
    ws_.next_layer().async_handshake(asio::ssl::stream_base::server, [self](error_code ec) {
      if (ec) {
        self->impl_->update([](LivePeerRecord& r) { ++r.tls_failures; });
        self->mark_ended();
        return;
      }
      self->read_upgrade();
    });
  }

  // Ends the connection without a close frame. The cancelled timers and the closed socket make
  // pending operations finish with an error, and their handlers then let go of the session.
  void stop() {
    error_code ignored;
    silence_timer_.cancel();
    deadline_timer_.cancel();
    for (auto& t : reply_timers_) t->cancel();
    beast::get_lowest_layer(ws_).close(ignored);
  }

 private:
  // Looked up by index each time: a new connection can make the vector move its elements, so a
  // kept reference would dangle. Entries are not removed, so the index stays right.
  PeerConnection& me(LivePeerRecord& r) { return r.connections[index_]; }

  void problem(std::string text) {
    impl_->update([&](LivePeerRecord& r) { me(r).problems.push_back(std::move(text)); });
  }

  // The first call sets the time. stop() makes other operations fail, and their handlers come back
  // here to no effect.
  void mark_ended() {
    if (ended_) return;
    ended_ = true;
    stop();
    const auto at = impl_->now();
    impl_->update([&](LivePeerRecord& r) { me(r).ended_at = at; });
  }

  // The request is read apart from the WebSocket handshake, so that its path and key can be
  // recorded before it is accepted.
  void read_upgrade() {
    auto self = shared_from_this();
    beast::http::async_read(ws_.next_layer(), buffer_, request_,
                            [self](error_code ec, std::size_t) {
                              if (ec) return self->mark_ended();
                              self->accept_upgrade();
                            });
  }

  void accept_upgrade() {
    const std::string path(request_.target());
    const auto key_field = request_.find("x-goog-api-key");
    const std::string key = key_field == request_.end() ? "" : std::string(key_field->value());
    impl_->update([&](LivePeerRecord& r) {
      me(r).path = path;
      me(r).api_key = key;
    });
    // Recorded only; the connection goes on.
    if (path != kLivePath) problem("upgrade to another path: " + path);
    auto self = shared_from_this();
    ws_.async_accept(request_, [self, key](error_code ec) {
      if (ec) return self->mark_ended();
      // Checked after the upgrade has been accepted, so the client learns of a wrong key from a
      // close frame with code 1007 and not from an HTTP error.
      if (key != self->impl_->options.api_key) {
        self->problem("wrong API key");
        return self->close_with(1007, "API key not valid. Please pass a valid API key.");
      }
      self->read_next();
    });
  }

  void close_with(std::uint16_t code, std::string reason) {
    if (closing_) return;
    // Set before the close starts: from here on send() and write_next() begin no new write, and
    // messages still queued are dropped.
    closing_ = true;
    impl_->update([&](LivePeerRecord& r) { me(r).closed_by_peer = true; });
    websocket::close_reason cr(code);
    cr.reason = std::move(reason);
    auto self = shared_from_this();
    // Waits for the write in flight: Beast allows one close beside one write, not beside a second.
    ws_.async_close(cr, [self](error_code) { self->mark_ended(); });
  }

  void read_next() {
    auto self = shared_from_this();
    // async_read appends to the buffer, so without this the next message would start with the
    // previous one.
    read_buffer_.clear();
    ws_.async_read(read_buffer_, [self](error_code ec, std::size_t) {
      if (ec) {
        // A close frame came, whatever happened to the connection after the answer to it.
        const auto code = static_cast<std::uint16_t>(self->ws_.reason().code);
        if (ec == websocket::error::closed || code != websocket::close_code::none) {
          self->impl_->update([&](LivePeerRecord& r) { self->me(r).client_close_code = code; });
        }
        return self->mark_ended();
      }
      self->on_message(beast::buffers_to_string(self->read_buffer_.data()));
      // The next read starts after the message has been handled, which keeps messages in order and
      // stops reading once a close has begun.
      if (!self->closing_) self->read_next();
    });
  }

  // Broken JSON or a second setup closes the connection. Other unexpected messages after the setup
  // are noted as problems and skipped, so one bad message does not hide what follows it.
  void on_message(const std::string& text) {
    Json message;
    try {
      message = Json::parse(text);
    } catch (const Json::exception&) {
      problem("a message that is no JSON");
      return close_with(1007, "Invalid JSON payload received.");
    }
    if (!setup_done_) return on_setup(message);
    if (message.is_object() && message.contains("setup")) {
      problem("a second setup message");
      return close_with(1007, "Setup message must only be sent once.");
    }
    const Json* input = message.is_object() && message.contains("realtimeInput")
                            ? &message["realtimeInput"]
                            : nullptr;
    if (input == nullptr || !input->is_object()) {
      problem("a message that is not realtimeInput: " + text.substr(0, 80));
      return;
    }
    // Ends a running turn at once, without waiting for the pause. Audio in the same message is not
    // looked at.
    if (input->contains("audioStreamEnd")) {
      impl_->update([&](LivePeerRecord& r) { ++me(r).stream_ends; });
      if (in_turn_) end_turn();
      return;
    }
    const Json* audio = input->contains("audio") ? &(*input)["audio"] : nullptr;
    if (audio == nullptr || !audio->is_object() || !audio->contains("data") ||
        !(*audio)["data"].is_string()) {
      problem("realtimeInput without audio data");
      return;
    }
    const std::string mime = audio->value("mimeType", std::string());
    auto bytes = base64_decode((*audio)["data"].get<std::string>());
    if (!bytes || bytes->size() % 2 != 0) {
      problem("audio data that is not base64 of 16-bit samples");
      return;
    }
    on_audio(mime, *bytes);
  }

  void on_setup(const Json& message) {
    auto reading = read_setup(message);
    // Written before any close, so the test finds the reasons in the record when the connection
    // ends.
    impl_->update([&](LivePeerRecord& r) {
      me(r).model = reading.model;
      me(r).language = reading.language;
      me(r).voice = reading.voice;
      for (auto& p : reading.problems) me(r).problems.push_back(p);
    });
    if (!reading.problems.empty()) return close_with(1007, "Invalid setup message.");
    const auto& unknown = impl_->options.unknown_models;
    if (std::find(unknown.begin(), unknown.end(), reading.model) != unknown.end()) {
      return close_with(1008, reading.model +
                                  " is not found for API version v1beta, or is not supported "
                                  "for bidiGenerateContent.");
    }
    setup_done_ = true;
    // The time is taken when the write completes, not when the message is queued.
    send(R"({"setupComplete":{}})", [self = shared_from_this()] {
      const auto at = self->impl_->now();
      self->impl_->update([&](LivePeerRecord& r) { self->me(r).setup_complete_sent_at = at; });
    });
  }

  void on_audio(const std::string& mime, const std::vector<std::uint8_t>& bytes) {
    const auto at = impl_->now();
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Low byte first: 0x34, 0x12 give 0x1234, and 0xff, 0xff give -1.
      samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    double sum = 0;
    // Samples are scaled to the range -1 to 1 before squaring, so a steady 16384 has a level of
    // 0.5.
    for (const auto s : samples) sum += (s / 32768.0) * (s / 32768.0);
    const double rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    std::size_t chunk_index = 0;
    impl_->update([&](LivePeerRecord& r) {
      // The position of this chunk in the connection's list; a turn that starts in it keeps the
      // number as first_chunk.
      chunk_index = me(r).chunks.size();
      me(r).chunks.push_back({at, mime, samples.size(), rms});
    });
    // Another type is noted, but the samples are still taken as 16 kHz.
    if (mime != "audio/pcm;rate=16000") problem("audio of type " + mime);

    // Chunks need not match the frame size. 400 samples make two frames and leave 80; with the
    // next 400 there are 480, three whole frames. A frame that spans two chunks gets the time and
    // index of the later one.
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t used = 0;
    for (; used + kFrameSamples <= pending_.size(); used += kFrameSamples) {
      on_frame(std::span(pending_).subspan(used, kFrameSamples), at, chunk_index);
    }
    // Done after the loop, because the frames are spans into pending_.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    if (in_turn_) arm_silence_timer();
  }

  // Moves the turn on by one frame. The first loud frame opens a turn, and every loud frame resets
  // the quiet count, so a pause must be unbroken to end it: with a turn_pause of 500 ms that takes
  // 50 quiet frames in a row.
  void on_frame(std::span<const std::int16_t> frame, base::Instant at, std::size_t chunk_index) {
    double sum = 0;
    for (const auto s : frame) sum += (s / 32768.0) * (s / 32768.0);
    const bool speech =
        std::sqrt(sum / static_cast<double>(frame.size())) >= impl_->options.speech_rms;
    const auto frame_length = base::Duration::from_millis(10);
    if (speech) {
      if (!in_turn_) {
        in_turn_ = true;
        turn_speech_ = base::Duration::zero();
        turn_samples_ = 0;
        turn_started_at_ = at;
        turn_first_chunk_ = chunk_index;
      }
      turn_speech_ = turn_speech_ + frame_length;
      turn_quiet_ = base::Duration::zero();
    } else if (in_turn_) {
      turn_quiet_ = turn_quiet_ + frame_length;
    }
    // Quiet frames inside the turn count too, including those of the closing pause, so the prompt
    // tokens cover more than the loud part.
    if (in_turn_) turn_samples_ += frame.size();
    if (in_turn_ && turn_quiet_ >= impl_->options.turn_pause) end_turn();
  }

  // Ends the turn of a client that stops sending altogether, when no quiet frames come to be
  // counted. Each audio message during a turn starts the wait anew, since expires_after cancels
  // the one before. It runs on real time, not on the peer's clock.
  void arm_silence_timer() {
    silence_timer_.expires_after(to_chrono(impl_->options.turn_pause) + kSilenceSlack);
    auto self = shared_from_this();
    silence_timer_.async_wait([self](error_code ec) {
      // A wait may have run out just before it was cancelled; its handler then comes without an
      // error, and in_turn_ tells that the turn is already over.
      if (!ec && self->in_turn_) self->end_turn();
    });
  }

  void end_turn() {
    // Cleared first, so that a turn dropped below as too short leaves the session ready for the
    // next one.
    in_turn_ = false;
    turn_quiet_ = base::Duration::zero();
    silence_timer_.cancel();
    // Loud frames alone count here, so three of them with long gaps are still 30 ms. A dropped
    // turn gets no number and no answer.
    if (turn_speech_ < impl_->options.min_speech) return;  // a click, not a turn
    const auto at = impl_->now();
    std::size_t turn_index = 0;
    std::size_t number = 0;
    impl_->update([&](LivePeerRecord& r) {
      PeerTurn t;
      // Turns are numbered from 0 across all connections. None is removed, so the index stays
      // valid while the reply is sent.
      t.number = number = r.turns.size();
      t.connection = index_;
      t.first_speech_chunk_at = turn_started_at_;
      t.first_chunk = turn_first_chunk_;
      t.ended_at = at;
      t.speech_samples = turn_samples_;
      turn_index = r.turns.size();
      r.turns.push_back(t);
    });
    reply(turn_index, number);
  }

  // Sends the answer block by block, then the usage, then (after the chosen turn) the goAway.
  void reply(std::size_t turn_index, std::size_t number) {
    const auto& o = impl_->options;
    // Without a reply function there are no audio blocks, but the turn end and the usage are still
    // sent.
    std::vector<std::int16_t> samples = o.reply ? o.reply(number) : std::vector<std::int16_t>();
    // At least 1, because a block size of zero would keep the loop below from ever advancing. 1000
    // samples in blocks of 480 go out as 480, 480 and 40.
    const std::size_t block = std::max<std::size_t>(1, o.reply_block_samples);
    std::vector<std::string> messages;
    for (std::size_t at = 0; at < samples.size(); at += block) {
      const std::size_t n = std::min(block, samples.size() - at);
      std::vector<std::uint8_t> bytes(2 * n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(samples[at + i]);
        bytes[2 * i] = static_cast<std::uint8_t>(v & 0xff);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      Json part = {
          {"inlineData", {{"mimeType", "audio/pcm;rate=24000"}, {"data", base64_encode(bytes)}}}};
      Json m = {{"serverContent", {{"modelTurn", {{"parts", Json::array({part})}}}}}};
      messages.push_back(m.dump());
    }
    std::uint64_t prompt = 0;
    std::uint64_t response = 0;
    {
      std::lock_guard lock(impl_->mutex);
      prompt = tokens_for(impl_->rec.turns[turn_index].speech_samples, kInputRate,
                          o.prompt_tokens_per_sec);
    }
    response = tokens_for(samples.size(), kReplyRate, o.response_tokens_per_sec);
    const std::size_t reply_samples = samples.size();
    // Recorded before the first block is queued, so the expected numbers are there by the time the
    // client hears anything.
    impl_->update([&](LivePeerRecord& r) {
      r.turns[turn_index].reply_samples = reply_samples;
      r.turns[turn_index].prompt_tokens = prompt;
      r.turns[turn_index].response_tokens = response;
    });
    send_blocks(std::move(messages), 0, turn_index, number, prompt, response);
  }

  // Sends one block, waits reply_interval and calls itself for the next, handing the messages on
  // by move. The wait also follows the last block, before finish_reply() runs.
  void send_blocks(std::vector<std::string> messages, std::size_t next, std::size_t turn_index,
                   std::size_t number, std::uint64_t prompt, std::uint64_t response) {
    if (closing_ || ended_) return;
    auto self = shared_from_this();
    if (next == messages.size()) return finish_reply(turn_index, number, prompt, response);
    send(messages[next], [self, turn_index] {
      const auto at = self->impl_->now();
      self->impl_->update([&](LivePeerRecord& r) {
        auto& t = r.turns[turn_index];
        // Set by the first block only, while last_block_sent_at moves on with each one.
        if (!t.first_block_sent_at) t.first_block_sent_at = at;
        t.last_block_sent_at = at;
      });
    });
    // One timer for each wait and not one for the session: a new turn can end while an earlier
    // reply is still going out, and a shared timer would cut that reply off. The list lets stop()
    // reach them all.
    auto timer = std::make_shared<asio::steady_timer>(impl_->io);
    reply_timers_.push_back(timer);
    timer->expires_after(to_chrono(impl_->options.reply_interval));
    timer->async_wait([self, timer, messages = std::move(messages), next, turn_index, number,
                       prompt, response](error_code ec) mutable {
      // Before the error test, so cancelled timers leave the list as well. The handler's own copy
      // keeps the timer alive until it returns.
      std::erase(self->reply_timers_, timer);
      if (ec) return;
      self->send_blocks(std::move(messages), next + 1, turn_index, number, prompt, response);
    });
  }

  // The single write queue keeps the order on the wire: turn end, usage, then goAway if this was
  // the chosen turn.
  void finish_reply(std::size_t turn_index, std::size_t number, std::uint64_t prompt,
                    std::uint64_t response) {
    auto self = shared_from_this();
    send(R"({"serverContent":{"turnComplete":true}})", [] {});
    const Json usage = {{"usageMetadata",
                         {{"promptTokenCount", prompt},
                          {"responseTokenCount", response},
                          {"totalTokenCount", prompt + response}}}};
    send(usage.dump(), [self, turn_index] {
      self->impl_->update([&](LivePeerRecord& r) { r.turns[turn_index].usage_sent = true; });
    });
    const auto& o = impl_->options;
    // Turn numbers are shared by all connections, so just the connection that held the chosen turn
    // gets the goAway.
    if (!o.go_away_after_turn || *o.go_away_after_turn != number) return;
    const Json go_away = {{"goAway", {{"timeLeft", seconds_text(o.go_away_time_left)}}}};
    send(go_away.dump(), [self] {
      const auto at = self->impl_->now();
      self->impl_->update([&](LivePeerRecord& r) { self->me(r).go_away_sent_at = at; });
    });
    // Counted from when the goAway is queued, in real time. A client that has left by then cancels
    // the wait through stop().
    deadline_timer_.expires_after(to_chrono(o.go_away_time_left));
    deadline_timer_.async_wait([self](error_code ec) {
      if (!ec && !self->ended_) self->close_with(1008, "GoAway deadline reached");
    });
  }

  // Queues a message and starts writing if nothing is being written, because Beast allows one
  // write at a time. Once the session is closing or over, the message is dropped and on_sent does
  // not run.
  void send(std::string text, std::function<void()> on_sent) {
    if (closing_ || ended_) return;
    queue_.push_back({std::move(text), std::move(on_sent)});
    if (!writing_) write_next();
  }

  void write_next() {
    if (queue_.empty() || closing_ || ended_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto self = shared_from_this();
    ws_.text(true);
    // The buffer points into the queue's front entry, so that entry has to stay until the write is
    // done. Adding to the back of a deque does not move it.
    ws_.async_write(asio::buffer(queue_.front().text), [self](error_code ec, std::size_t) {
      if (ec) {
        self->writing_ = false;
        return self->mark_ended();
      }
      // Taken out before the pop destroys the entry. It runs while writing_ is still true, so a
      // send() from inside it would just queue.
      auto done = std::move(self->queue_.front().on_sent);
      self->queue_.pop_front();
      done();
      self->write_next();
    });
  }

  struct Outgoing {
    std::string text;
    std::function<void()> on_sent;
  };

  std::shared_ptr<Impl> impl_;
  websocket::stream<asio::ssl::stream<tcp::socket>> ws_;
  std::size_t index_;
  beast::flat_buffer buffer_;
  beast::flat_buffer read_buffer_;
  beast::http::request<beast::http::string_body> request_;
  std::deque<Outgoing> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool ended_ = false;
  bool setup_done_ = false;

  asio::steady_timer silence_timer_;
  asio::steady_timer deadline_timer_;
  std::vector<std::shared_ptr<asio::steady_timer>> reply_timers_;

  std::vector<std::int16_t> pending_;  // received samples not yet a whole frame
  bool in_turn_ = false;
  base::Duration turn_speech_;
  base::Duration turn_quiet_;
  std::size_t turn_samples_ = 0;
  base::Instant turn_started_at_;
  std::size_t turn_first_chunk_ = 0;
};

// Accepts one connection and then calls itself for the next, until the acceptor is closed.
void LivePeer::Impl::accept_next() {
  auto self = shared_from_this();
  acceptor.async_accept([self](error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed
    socket.set_option(tcp::no_delay(true), ec);
    std::size_t index = 0;
    const auto at = self->now();
    // The record entry must exist before the session starts, because me() indexes it from the
    // first handler on.
    self->update([&](LivePeerRecord& r) {
      index = r.connections.size();
      r.connections.emplace_back().accepted_at = at;
    });
    auto session = std::make_shared<Session>(self, std::move(socket), index);
    self->sessions.push_back(session);
    session->start();
    self->accept_next();
  });
}

// Drops the connections but leaves the acceptor open, so a client can connect again. Sessions
// stopped here still have handlers to run, so their entries are cleared by a later call.
void LivePeer::Impl::break_all() {
  for (auto& weak : sessions) {
    if (auto s = weak.lock()) s->stop();
  }
  std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
}

void LivePeer::Impl::shutdown_all() {
  error_code ignored;
  // Makes the waiting accept fail, which ends the accept loop.
  acceptor.close(ignored);
  for (auto& weak : sessions) {
    if (auto s = weak.lock()) s->stop();
  }
  sessions.clear();
}

LivePeer::LivePeer(const ServerIdentity& identity, LivePeerOptions options,
                   std::shared_ptr<const base::Clock> clock)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(clock))) {
  auto& ctx = impl_->tls;
  ctx.use_certificate_chain(asio::buffer(identity.cert_chain_pem));
  ctx.use_private_key(asio::buffer(identity.key_pem), asio::ssl::context::pem);
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  // Port 0 lets the system choose a free one, which is read back after the bind.
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Before the thread starts: run() returns at once when it has no work, and this accept is its
  // first.
  impl_->accept_next();
  impl_->runner = std::thread([impl = impl_] { impl->io.run(); });
}

LivePeer::~LivePeer() {
  // Posted because sockets and sessions belong to the io thread.
  asio::post(impl_->io, [impl = impl_] { impl->shutdown_all(); });
  // Every operation ends once its socket or timer is gone, and run() returns with no handler
  // left that could hold a session.
  impl_->runner.join();
}

// Returns when the sockets are closed, though the record may show the ends a little later. It must
// not be called on the io thread, for example from the reply function, since it would wait for
// itself.
void LivePeer::break_connections() {
  std::promise<void> done;
  asio::post(impl_->io, [impl = impl_, &done] {
    impl->break_all();
    done.set_value();
  });
  done.get_future().wait();
}

std::string LivePeer::url(std::string_view host) const {
  return "wss://" + std::string(host) + ":" + std::to_string(port_) + std::string(kLivePath);
}

LivePeerRecord LivePeer::record() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->rec;
}

// done runs with the mutex held, so it must use the record it is given; calling record() from it
// would lock the mutex twice. The limit is measured on the peer's clock.
bool LivePeer::wait_until(const std::function<bool(const LivePeerRecord&)>& done,
                          base::Duration limit) const {
  std::unique_lock lock(impl_->mutex);
  const auto deadline = impl_->clock->elapsed() + limit;
  return impl_->clock->wait_until(lock, impl_->changed, deadline, [&] { return done(impl_->rec); });
}

// No URL means no target and gives nullopt. A URL without a usable certificate throws, so a
// half-made configuration does not pass for an absent one.
std::optional<LiveTarget> live_target_from_environment() {
  const char* url = std::getenv("QUOREL_TEST_LIVE_URL");
  if (url == nullptr || *url == '\0') return std::nullopt;
  const char* ca_path = std::getenv("QUOREL_TEST_LIVE_CA");
  if (ca_path == nullptr || *ca_path == '\0') {
    throw std::runtime_error("QUOREL_TEST_LIVE_URL is set but QUOREL_TEST_LIVE_CA is not");
  }
  std::ifstream in(ca_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened fails here. An empty one gets through and is caught at the end.
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read QUOREL_TEST_LIVE_CA");

  LiveTarget target{url, {}};
  if (bytes.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    // Reads the first certificate in the file; any after it are ignored.
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) throw std::runtime_error("QUOREL_TEST_LIVE_CA holds no certificate");
    // Left null so that i2d_X509 allocates the buffer, which then has to go back through
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    X509_free(cert);
    if (n <= 0) throw std::runtime_error("QUOREL_TEST_LIVE_CA cannot be encoded");
    target.root_der.assign(der, der + n);
    OPENSSL_free(der);
  } else {
    // Without a PEM header the bytes are taken as DER and are not parsed here.
    target.root_der.assign(bytes.begin(), bytes.end());
  }
  if (target.root_der.empty()) throw std::runtime_error("QUOREL_TEST_LIVE_CA is empty");
  return target;
}

}  // namespace quorel::testing
