// What the program remembers of the cable across restarts of the sound server, look by look.

#include <gtest/gtest.h>

#include "quorel/desktop/machine_audio.hpp"

namespace quorel::desktop {
namespace {

// Feeds a fresh CableMemory one row of timed looks per case and checks after each look whether it
// asks for the cable to be set up again. The memory carries state from look to look, so the order
// of the looks and their rising times are part of each case.
struct Look {
  std::uint64_t connection;
  bool present;
  std::uint64_t at_ms;
  bool set_up_again;
};

TEST(CableMemory, SetsUpAgainOnlyWhatWasThereWhenTheServerWentAway) {
  struct Case {
    std::string what;
    std::vector<Look> looks;
  };
  // Timing separates the two unload cases. Missing from 500 with the connection gone at 3000, 2500
  // ms later, the cable stays gone; missing from 500 with the connection gone at 2000, 1500 ms
  // later, it is set up again on connection 2. A request is made once: after a failed set-up,
  // connection 3 brings none unless the cable was seen again.
  const std::vector<Case> cases = {
      {"the server restarts under the cable",
       {{1, true, 0, false}, {0, false, 500, false}, {2, false, 1000, true}, {2, true, 1500, false},
        {0, false, 2000, false}, {3, false, 2500, true}}},
      {"a restart between two looks", {{1, true, 0, false}, {2, false, 500, true}}},
      {"the user unloads it: it stays gone",
       {{1, true, 0, false}, {1, false, 500, false}, {1, false, 2500, false},
        {0, false, 3000, false}, {2, false, 3500, false}}},
      {"a server shutting down unloads it first",
       {{1, true, 0, false}, {1, false, 500, false}, {1, false, 1500, false},
        {0, false, 2000, false}, {2, false, 2500, true}}},
      {"a server that answers late, without the cable",
       {{0, false, 0, false}, {1, false, 500, false}, {0, false, 1000, false},
        {2, false, 1500, false}}},
      {"a first look finds it: it is kept",
       {{1, true, 0, false}, {0, false, 500, false}, {2, false, 1000, true}}},
      {"set up again but failed: no second try",
       {{1, true, 0, false}, {2, false, 500, true}, {2, false, 1000, false},
        {2, false, 3000, false}, {3, false, 3500, false}}},
      {"set up by the user on the new server, then a restart",
       {{1, false, 0, false}, {1, true, 500, false}, {2, false, 1000, true}}},
  };
  for (const auto& c : cases) {
    // One memory per case, so nothing remembered leaks into the next.
    CableMemory memory;
    for (std::size_t i = 0; i < c.looks.size(); ++i) {
      const Look& l = c.looks[i];
      EXPECT_EQ(memory.observe(l.connection, l.present, base::Duration::from_millis(l.at_ms)),
                l.set_up_again)
          << c.what << ", look " << i;
    }
  }
}

}  // namespace
}  // namespace quorel::desktop
