#pragma once
// Stand-ins for the desktop's services on the private session bus, each on its own connection and
// thread so that a blocking call from the program under test still gets its answer:
// org.freedesktop.Notifications, org.kde.StatusNotifierWatcher (with a host that reads and clicks
// an item's menu over com.canonical.dbusmenu) and org.freedesktop.FileManager1.

#include <chrono>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorel::platform::desktop::testing {

struct ShownNotification {
  std::string app_name;
  std::string summary;
  std::string body;
};

struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  std::string type;  // "separator", or empty for an ordinary entry
};

class BusStandIns {
 public:
  // Owns the three names; waits until the bus has given them.
  BusStandIns();
  ~BusStandIns();
  BusStandIns(const BusStandIns&) = delete;
  BusStandIns& operator=(const BusStandIns&) = delete;

  bool ready() const;
  // Waits until `done` holds for what the stand-ins recorded; false at the deadline.
  bool wait_until(const std::function<bool(const BusStandIns&)>& done,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
  std::vector<ShownNotification> notifications() const;
  std::vector<std::vector<std::string>> revealed() const;  // the URIs of each ShowItems
  // Bus name and object path of each registered tray item.
  std::vector<std::pair<std::string, std::string>> tray_items() const;

  // The first registered item's menu, read over dbusmenu (on the stand-ins' thread).
  std::future<std::vector<MenuEntry>> read_menu();
  // Clicks the entry with this label in the first item's menu.
  std::future<bool> click_menu_entry(std::string label);
  // The first item's string properties (IconName, IconThemePath, Title, ...); a property that
  // cannot be read is left out.
  std::future<std::map<std::string, std::string>> read_item_properties();
  // Calls the first item's Activate, as a host does on a left click; the call's error text, empty
  // when it succeeded.
  std::future<std::string> activate_item(int x, int y);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorel::platform::desktop::testing
