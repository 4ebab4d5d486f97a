#pragma once
// A loopback stand-in for the live translation service: the server side of its websocket protocol
// over TLS, for end-to-end tests. It accepts any number of connections at once, checks each
// upgrade and setup message, acknowledges the setup, collects the realtimeInput audio with the
// time each chunk arrived, finds the speech turns in that audio (energy, then a pause) and answers
// each turn with 24 kHz audio in serverContent parts followed by a usageMetadata. After a chosen
// turn it sends one goAway and closes that connection itself when the time left runs out.
//
// Everything runs on one thread of its own; every time stamp is read from the clock the test
// hands in, so they compare with the other parts of the test.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/clock.hpp"
#include "quorel/base/time.hpp"
#include "quorel/testing/test_ca.hpp"

namespace quorel::testing {

// The service's websocket path.
inline constexpr std::string_view kLivePath =
    "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";

struct LivePeerOptions {
  // The x-goog-api-key every upgrade must carry; another key is refused the way the service
  // refuses it (a close 1007 naming the API key).
  std::string api_key;
  // Turn detection on the received 16 kHz audio, in 10 ms frames: a frame is speech when its RMS
  // (full scale 1.0) reaches `speech_rms`; a turn needs `min_speech` of speech frames and ends
  // after `turn_pause` of quiet frames, or when no audio came for `turn_pause` + 200 ms, or at an
  // end of the audio stream.
  double speech_rms = 0.02;
  base::Duration min_speech = base::Duration::from_millis(150);
  base::Duration turn_pause = base::Duration::from_millis(600);
  // The answer to turn n (counted from 0 over all connections): mono 16-bit samples at 24 kHz.
  std::function<std::vector<std::int16_t>(std::size_t turn)> reply;
  // Each serverContent message carries this many samples; one is sent every `reply_interval`.
  std::size_t reply_block_samples = 2400;
  base::Duration reply_interval = base::Duration::from_millis(50);
  // Tokens reported per second of audio received in the turn and per second of the answer.
  std::uint64_t prompt_tokens_per_sec = 25;
  std::uint64_t response_tokens_per_sec = 25;
  // After answering this turn, the connection that answered it gets a goAway with this time
  // left ("<seconds>s"), and is closed by the peer (1008, "goaway") when the time has run out.
  std::optional<std::size_t> go_away_after_turn;
  base::Duration go_away_time_left = base::Duration::from_secs(12);
  // Models the peer does not know: a setup naming one is refused the way the service refuses an
  // unknown model (a close 1008 naming it, before setupComplete).
  std::vector<std::string> unknown_models;
};

// One realtimeInput audio chunk as it arrived.
struct PeerChunk {
  base::Instant at;
  std::string mime_type;
  std::size_t samples = 0;
  double rms = 0.0;  // full scale 1.0
};

struct PeerTurn {
  std::size_t number = 0;                // over all connections
  std::size_t connection = 0;            // index in `LivePeerRecord::connections`
  base::Instant first_speech_chunk_at;   // arrival of the first chunk with a speech frame
  std::size_t first_chunk = 0;           // index of that chunk in the connection's chunks
  base::Instant ended_at;                // when the peer decided the turn was over
  std::size_t speech_samples = 0;        // 16 kHz samples from the first speech frame to the end
  base::OptInstant first_block_sent_at;  // the first reply block handed to the socket
  base::OptInstant last_block_sent_at;
  std::size_t reply_samples = 0;  // 24 kHz
  std::uint64_t prompt_tokens = 0;
  std::uint64_t response_tokens = 0;
  bool usage_sent = false;
};

struct PeerConnection {
  base::Instant accepted_at;
  std::string path;
  std::string api_key;
  // The setup as read, and what was wrong with the conversation; empty when nothing was.
  std::optional<std::string> model;
  std::optional<std::string> language;
  std::optional<std::string> voice;  // none when the setup names no voice
  base::OptInstant setup_complete_sent_at;
  std::vector<std::string> problems;
  std::vector<PeerChunk> chunks;
  std::size_t stream_ends = 0;
  base::OptInstant go_away_sent_at;
  // How it ended: the client's close frame, the peer's own close, or a broken connection.
  std::optional<std::uint16_t> client_close_code;
  bool closed_by_peer = false;
  base::OptInstant ended_at;
};

struct LivePeerRecord {
  std::vector<PeerConnection> connections;
  std::vector<PeerTurn> turns;
  std::size_t tls_failures = 0;
};

class LivePeer {
 public:
  // Listens on 127.0.0.1 with a certificate of `identity`.
  LivePeer(const ServerIdentity& identity, LivePeerOptions options,
           std::shared_ptr<const base::Clock> clock);
  // Drops every connection and joins the thread.
  ~LivePeer();
  LivePeer(const LivePeer&) = delete;
  LivePeer& operator=(const LivePeer&) = delete;

  std::uint16_t port() const { return port_; }
  // wss://<host>:<port> and the service's path.
  std::string url(std::string_view host = "localhost") const;

  // Drops every open connection at once, without a close frame, as a peer that dies does; it
  // keeps listening, so the client's next connection is answered.
  void break_connections();

  // A copy of everything recorded so far.
  LivePeerRecord record() const;
  // Waits on the clock until `done` holds for the record, at most `limit`; answers `done`.
  bool wait_until(const std::function<bool(const LivePeerRecord&)>& done,
                  base::Duration limit) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// A live service named by the environment: QUOREL_TEST_LIVE_URL (a wss URL) and
// QUOREL_TEST_LIVE_CA (the path of its root certificate, PEM or DER). Tests that find one run
// against it instead of their own peer.
struct LiveTarget {
  std::string url;
  std::vector<std::uint8_t> root_der;
};

// None when QUOREL_TEST_LIVE_URL is unset or empty. A set URL whose certificate cannot be read
// is a fault of the test set-up and throws.
std::optional<LiveTarget> live_target_from_environment();

}  // namespace quorel::testing
