// The service's stand-ins for the desktop runs, in a process of their own: the loopback live peer
// (each turn answered with a tone of its own, 400, 700, 1000 Hz in turn) and one HTTPS peer for
// the voice list and the voice preview. Both accept one key and refuse every other.
//
// Usage: quorel_test_peers <folder> <key>. Writes the test root (DER) to <folder>/root.der, then
// prints "live <url>", "voices <url>", "interactions <url>", "root <path>" and "ready". Reads
// commands from its standard input, one a line, and answers each with one line:
//   turns            "turns <n> connections <c> open <o>", then one "turn ..." line per turn
//                    (times in seconds of CLOCK_MONOTONIC, "-" when not yet)
//   break-mid-turn   waits (at most 30 s) until a reply is half sent, then drops every open
//                    connection: "broken <turn>", or "not-broken" when no reply came
//   quit             "bye", and the process ends (as it does at the end of its input)
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "quorel/base/clock.hpp"
#include "quorel/testing/gemini_http_peer.hpp"
#include "quorel/testing/live_peer.hpp"
#include "quorel/testing/reply_tones.hpp"
#include "quorel/testing/test_ca.hpp"

namespace {

using namespace quorel;

using testing::reply_tone;

// A 0.3 s tone as the preview's WAV, base64, in the interactions answer.
std::string preview_answer() {
  std::vector<std::uint8_t> wav;
  auto put = [&](std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) { wav.insert(wav.end(), t, t + 4); };
  const auto tone = reply_tone(0);
  const std::size_t n = 7200;
  tag("RIFF");
  put(static_cast<std::uint32_t>(36 + 2 * n), 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(24000, 4);
  put(48000, 4);
  put(2, 2);
  put(16, 2);
  tag("data");
  put(static_cast<std::uint32_t>(2 * n), 4);
  for (std::size_t i = 0; i < n; ++i) put(static_cast<std::uint16_t>(tone[i]), 2);
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (std::size_t i = 0; i < wav.size(); i += 3) {
    const std::uint32_t v = wav[i] << 16 | (i + 1 < wav.size() ? wav[i + 1] << 8 : 0) |
                            (i + 2 < wav.size() ? wav[i + 2] : 0);
    b64 += kDigits[v >> 18 & 63];
    b64 += kDigits[v >> 12 & 63];
    b64 += i + 1 < wav.size() ? kDigits[v >> 6 & 63] : '=';
    b64 += i + 2 < wav.size() ? kDigits[v & 63] : '=';
  }
  return R"({"steps":[{"type":"model_output","content":[{"type":"audio","data":")" + b64 +
         R"("}]}]})";
}

// The peer's time stamps as CLOCK_MONOTONIC seconds, which the driver reads too.
class Monotonic {
 public:
  explicit Monotonic(const base::Clock& clock) : base_(now() - clock.elapsed().as_secs_f64()) {}
  std::string at(base::Instant i) const {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", base_ + i.as_secs_f64());
    return text;
  }
  std::string at(base::OptInstant i) const { return i ? at(*i) : "-"; }

 private:
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }
  double base_;
};

void print_turns(const testing::LivePeerRecord& rec, const Monotonic& mono) {
  std::size_t open = 0;
  for (const auto& c : rec.connections) open += c.ended_at ? 0 : 1;
  std::cout << "turns " << rec.turns.size() << " connections " << rec.connections.size() << " open "
            << open << "\n";
  for (const auto& t : rec.turns) {
    std::cout << "turn " << t.number << " connection " << t.connection << " speech "
              << mono.at(t.first_speech_chunk_at) << " ended " << mono.at(t.ended_at)
              << " first-block " << mono.at(t.first_block_sent_at) << " usage "
              << (t.usage_sent ? 1 : 0) << " prompt " << t.prompt_tokens << " response "
              << t.response_tokens << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quorel_test_peers <folder> <key>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string key = argv[2];
  auto clock = std::make_shared<base::SteadyClock>();
  const Monotonic mono(*clock);
  testing::TestCa ca;

  testing::LivePeerOptions options;
  options.api_key = key;
  options.reply = reply_tone;
  testing::LivePeer live(ca.issue_localhost(), std::move(options), clock);
  const std::string preview = preview_answer();
  testing::RecordingHttpsPeer rest(ca, [&](const testing::HttpRequest& req, std::size_t) {
    const auto given = req.find("x-goog-api-key");
    if (given == req.end() || given->value() != key) {
      return testing::http_answer(
          401, "Unauthorized",
          R"({"error":{"code":401,"message":"API key not valid.","status":"UNAUTHENTICATED"}})");
    }
    if (req.target().starts_with("/v1beta/voices")) {
      return testing::http_answer(200, "OK",
                                  R"({"voices":[{"id":"Kore"},{"id":"Puck"},{"id":"Aoede"}]})");
    }
    if (req.target().starts_with("/v1beta/interactions")) {
      return testing::http_answer(200, "OK", preview);
    }
    return testing::http_answer(404, "Not Found", "{}");
  });

  const auto root = folder / "root.der";
  {
    std::ofstream out(root, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ca.root_der().data()),
              static_cast<std::streamsize>(ca.root_der().size()));
    if (!out) {
      std::cerr << "cannot write " << root << "\n";
      return 1;
    }
  }
  std::cout << "live " << live.url() << "\n"
            << "voices " << rest.url("/v1beta/voices") << "\n"
            << "interactions " << rest.url("/v1beta/interactions") << "\n"
            << "root " << root.string() << "\n"
            << "ready" << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "turns") {
      print_turns(live.record(), mono);
    } else if (line == "break-mid-turn") {
      std::optional<std::size_t> turn;
      live.wait_until(
          [&](const testing::LivePeerRecord& r) {
            for (const auto& t : r.turns) {
              if (t.first_block_sent_at && !t.usage_sent) turn = t.number;
            }
            return turn.has_value();
          },
          base::Duration::from_secs(30));
      if (turn) {
        live.break_connections();
        std::cout << "broken " << *turn << "\n";
      } else {
        std::cout << "not-broken\n";
      }
    } else if (line == "quit") {
      break;
    } else {
      std::cout << "unknown " << line << "\n";
    }
    std::cout.flush();
  }
  std::cout << "bye" << std::endl;
  return 0;
}
