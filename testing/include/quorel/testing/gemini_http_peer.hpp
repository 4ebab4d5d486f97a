#pragma once
// A loopback HTTPS service for the REST clients' tests: each request gets the answer the test's
// function gives for it (raw HTTP text), and every request is kept for the test to look at.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/testing/loopback_server.hpp"
#include "quorel/testing/test_ca.hpp"

namespace quorel::testing {

class RecordingHttpsPeer {
 public:
  // Called on the connection's thread with the request and its index (0 for the first).
  using Answer = std::function<std::string(const HttpRequest&, std::size_t index)>;

  RecordingHttpsPeer(const TestCa& ca, Answer answer)
      : answer_(std::move(answer)), server_(ca.issue_localhost(), [this](LoopbackConnection& c) {
          auto req = c.read_request();
          if (!req) return;
          std::size_t index;
          {
            std::lock_guard lock(mutex_);
            index = requests_.size();
            requests_.push_back(*req);
          }
          c.write_raw(answer_(*req, index));
        }) {}

  std::string url(std::string_view path) const { return server_.url("https", "localhost", path); }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  LoopbackServer server_;  // last: its connections end before the rest goes
};

}  // namespace quorel::testing
