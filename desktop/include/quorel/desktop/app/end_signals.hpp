#pragma once
// The signals that end a session: SIGTERM (a logout or a shutdown), SIGINT (Ctrl+C) and SIGHUP
// (the terminal closed). The handler only writes the signal's number to a pipe; the thread
// "quorel-signals" reads it and calls back there, so the program quits through its loop as it
// does from the tray, whatever desktop it runs on.

#include <functional>
#include <memory>
#include <string>

#include "quorel/base/thread.hpp"

namespace quorel::desktop {

class EndSignals {
 public:
  // Called on "quorel-signals", once per signal received.
  using Handler = std::function<void(int signal)>;

  // Null when the pipe, the handlers or the thread could not be had (logged). One at a time per
  // process: the handlers are the process's.
  static std::unique_ptr<EndSignals> start(Handler on_signal);
  // Gives the signals their former handlers back and joins the thread.
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  struct Pipe;

 private:
  explicit EndSignals(std::unique_ptr<Pipe> pipe);
  std::unique_ptr<Pipe> pipe_;
  base::JoinHandle thread_;
};

// "SIGTERM", "SIGINT", "SIGHUP"; "signal <n>" for any other.
std::string signal_name(int signal);

}  // namespace quorel::desktop
