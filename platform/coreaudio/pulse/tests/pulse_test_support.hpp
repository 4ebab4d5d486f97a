#pragma once
// What the tests against a real PulseAudio daemon share: the fixture's daemon (started by CTest,
// or by the test program itself when run alone), a private daemon for tests that kill theirs,
// tone files, players as child processes, recording a monitor with parec, and tone measures.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorel::testing::pulse {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline int shell_status(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// A daemon of the fixture script in `dir`.
class Daemon {
 public:
  explicit Daemon(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }
  std::string server() const { return "unix:" + dir_ + "/run/pulse/native"; }
  bool ready() const { return std::filesystem::exists(dir_ + "/ready"); }
  std::string unavailable() const {
    if (ready()) return {};
    const std::string why = read_text(dir_ + "/unavailable");
    return why.empty() ? std::string("the daemon was not started") : why;
  }
  void start() {
    (void)shell_status(std::string(QUOREL_PULSE_SCRIPT) + " start " + dir_ + " >/dev/null");
  }
  void stop() {
    (void)shell_status(std::string(QUOREL_PULSE_SCRIPT) + " stop " + dir_ + " >/dev/null");
  }
  // Ends the daemon at once, as a crash would.
  void kill_hard() {
    const std::string pid = read_text(dir_ + "/pid");
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    std::filesystem::remove(dir_ + "/ready");
  }
  // Commands with this daemon's environment.
  std::string env() const {
    return "XDG_RUNTIME_DIR='" + dir_ + "/run' HOME='" + dir_ + "/home' PULSE_SERVER='" + server() +
           "' ";
  }
  std::string pactl(const std::string& args) const {
    return shell_output(env() + "pactl " + args + " 2>&1");
  }
  // What a user does with the server's own tool: every sink input to `level` ("70%").
  void set_sink_input_volumes(const std::string& level) const {
    const std::string inputs = pactl("list short sink-inputs");
    for (std::size_t at = 0; at < inputs.size();) {
      const std::size_t end = inputs.find('\n', at);
      const std::string line = inputs.substr(at, end - at);
      if (!line.empty()) {
        (void)pactl("set-sink-input-volume " + line.substr(0, line.find('\t')) + " " + level);
      }
      at = end == std::string::npos ? inputs.size() : end + 1;
    }
  }

 private:
  std::string dir_;
};

// A daemon of a test's own (one it kills, or starts late), in a folder beside the fixture's;
// stopped and removed at the end.
class PrivateDaemon : public Daemon {
 public:
  explicit PrivateDaemon(const std::string& name, bool started = true)
      : Daemon(std::string(QUOREL_PULSE_DIR) + "-" + name + "-" + std::to_string(::getpid())) {
    if (started) start();
  }
  ~PrivateDaemon() {
    stop();
    std::filesystem::remove_all(dir());
  }
  PrivateDaemon(const PrivateDaemon&) = delete;
  PrivateDaemon& operator=(const PrivateDaemon&) = delete;
};

// The fixture's daemon; the process's environment points libpulse and the tools at it. Without
// the CTest fixture, a daemon of the program's own (stopped at exit).
inline Daemon& fixture_daemon() {
  static Daemon* daemon = [] {
    auto* d = new Daemon(QUOREL_PULSE_DIR);
    if (!d->ready() && !std::filesystem::exists(d->dir() + "/unavailable")) {
      auto* own = new Daemon(QUOREL_PULSE_DIR "-" + std::to_string(::getpid()));
      own->start();
      std::atexit([] {
        Daemon own_again(QUOREL_PULSE_DIR "-" + std::to_string(::getpid()));
        own_again.stop();
        std::filesystem::remove_all(own_again.dir());
      });
      delete d;
      d = own;
    }
    ::setenv("XDG_RUNTIME_DIR", (d->dir() + "/run").c_str(), 1);
    ::setenv("HOME", (d->dir() + "/home").c_str(), 1);
    ::setenv("PULSE_SERVER", d->server().c_str(), 1);
    return d;
  }();
  return *daemon;
}

#define QUOREL_REQUIRE_PULSE()                                                            \
  do {                                                                                    \
    if (const std::string why = ::quorel::testing::pulse::fixture_daemon().unavailable(); \
        !why.empty()) {                                                                   \
      GTEST_SKIP() << "no PulseAudio daemon: " << why;                                    \
    }                                                                                     \
  } while (false)

// Polls a real server's effect, at most `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A mono 48 kHz 16-bit WAV file of `samples` (full scale 1.0).
inline void write_wav(const std::string& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(48000);
  u32(96000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  for (const float x : samples) {
    u16(static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f)));
  }
}

// A WAV file of tones one after the other, each `seconds` long (0 Hz: silence).
inline std::string tone_file(const std::vector<double>& hz, double seconds,
                             double amplitude = 0.3) {
  static int serial = 0;
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("quorel-tone-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".wav"))
          .string();
  const auto per = static_cast<std::uint32_t>(seconds * 48000);
  std::vector<float> samples;
  for (const double f : hz) {
    for (std::uint32_t i = 0; i < per; ++i) {
      const double fade = std::min({1.0, i / 240.0, (per - i) / 240.0});
      samples.push_back(
          static_cast<float>(amplitude * fade * std::sin(2 * std::numbers::pi * f * i / 48000.0)));
    }
  }
  write_wav(path, samples);
  // Removed when the test program ends.
  static std::vector<std::string>* made = [] {
    auto* list = new std::vector<std::string>;
    std::atexit([] {
      for (const auto& f : *made) std::filesystem::remove(f);
    });
    return list;
  }();
  made->push_back(path);
  return path;
}

// A child process playing a file into a sink: pacat, or a copy of it under another name (another
// application to the program).
class Player {
 public:
  Player(const std::string& sink, const std::string& file,
         const std::string& exe = "/usr/bin/pacat", const std::string& name = "Tone player") {
    // A short latency: a null sink renders in blocks of its inputs' latency.
    std::vector<std::string> args = {exe,
                                     "--playback",
                                     "--latency-msec=20",
                                     "--file-format=wav",
                                     "--device=" + sink,
                                     "--property=application.name=" + name,
                                     file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Player() { end(); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// `seconds` of a source as mono 48 kHz floats, through parec.
inline std::vector<float> record(const std::string& source, double seconds) {
  const std::string raw = shell_output("timeout " + std::to_string(seconds) +
                                       " parec --raw --format=float32le --rate=48000 "
                                       "--channels=1 --latency-msec=20 --device=" +
                                       source + " 2>/dev/null");
  std::vector<float> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

// The power of one frequency (Goertzel), normalised by the length.
inline double power_at(std::span<const float> s, double hz, double rate = 48000) {
  if (s.empty()) return 0;
  const double w = 2 * std::numbers::pi * hz / rate;
  const double k = 2 * std::cos(w);
  double a = 0, b = 0;
  for (const float x : s) {
    const double c = x + k * a - b;
    b = a;
    a = c;
  }
  return (a * a + b * b - k * a * b) / (static_cast<double>(s.size()) * s.size());
}

inline double rms(std::span<const float> s) {
  double sum = 0;
  for (const float x : s) sum += double{x} * x;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// The tones of `candidates` in the order they are the loudest in 100 ms windows that hold sound,
// with repeats merged: {500, 900} for a recording of 500 Hz then 900 Hz.
inline std::vector<double> tone_order(std::span<const float> s,
                                      const std::vector<double>& candidates, double rate = 48000) {
  std::vector<double> order;
  const auto window = static_cast<std::size_t>(rate / 10);
  for (std::size_t at = 0; at + window <= s.size(); at += window) {
    const auto w = s.subspan(at, window);
    if (rms(w) < 0.01) continue;
    double best = candidates.front();
    double best_power = -1;
    double total = 0;
    for (const double c : candidates) {
      const double p = power_at(w, c, rate);
      total += p;
      if (p > best_power) {
        best_power = p;
        best = c;
      }
    }
    if (best_power < 0.8 * total) continue;  // a window across a change
    if (order.empty() || order.back() != best) order.push_back(best);
  }
  return order;
}

}  // namespace quorel::testing::pulse
