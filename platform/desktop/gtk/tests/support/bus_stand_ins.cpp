/*
 * Answers three desktop services on the session bus from a thread of its own and records the
 * notifications, tray registrations and ShowItems calls it receives. The constructor starts
 * State::body(), which connects, exports the objects, requests the names and runs a GLib loop.
 * From there on_call() appends to State under the mutex, raises `version` and wakes wait_until(),
 * while the test thread reads copies of the lists. The host side runs the other way: a public
 * method posts a job to the loop thread, which makes blocking D-Bus calls to the first registered
 * item and fulfils a promise. The destructor joins that thread before it frees the loop it runs
 * on.
 */
#include "bus_stand_ins.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace quorel::platform::desktop::testing {
namespace {

// GDBus checks each incoming call against this XML and answers an undeclared method or a wrong
// signature with an error itself. That is why on_call() can unpack arguments with fixed format
// strings. A change to a signature here needs the matching change there, in the replies too.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

struct Names {
  const char* bus_name;
  const char* path;
  const char* interface;
};
// Each interface must also be declared in kIntrospection, because body() looks it up there. The
// length of this table is the number of names that must be owned before ready() can be true.
constexpr Names kServices[] = {
    {"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
     "org.freedesktop.Notifications"},
    {"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher"},
    {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
     "org.freedesktop.FileManager1"},
};

// Expects an array of strings. "&s" lends pointers into the array, so each string is copied before
// the caller drops its reference.
std::vector<std::string> strings_of(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter it;
  g_variant_iter_init(&it, array);
  const char* s = nullptr;
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

}  // namespace

// Shared by the test thread and the loop thread. The mutex guards the recorded lists, `version`
// and the notification counter. `context` and `loop` exist before the thread starts, and `bus` and
// `node` are used on the loop thread alone.
struct BusStandIns::State {
  std::thread thread;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::uint64_t version = 0;  // counts the changes
  std::vector<ShownNotification> notifications;
  std::vector<std::vector<std::string>> revealed;
  std::vector<std::pair<std::string, std::string>> items;
  // Goes up by one for each name the bus grants; body() reports success when it reaches the length
  // of kServices, which is 3.
  int names_owned = 0;
  bool failed = false;
  // Carries the outcome of body() to the waiting constructor. A promise takes one value and throws
  // on a second, hence the checks around the set_value() calls in the name callbacks.
  std::promise<bool> started;
  std::uint32_t next_notification = 1;
  // Menu reads waiting for a menu the item names but has not put on the bus yet; this thread's.
  std::vector<std::function<void()>> on_layout_updated;

  // Runs `job` on the stand-ins' thread.
  void post(std::function<void()> job) {
    // GLib carries a bare pointer, so the job moves to the heap; the destroy notify at the end of
    // the call frees it after it has run. Called from the loop thread itself, the job runs at once
    // instead of being queued.
    auto* heap = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // Makes the job run once; otherwise GLib would call it again on each turn of the loop.
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Serves the methods of all three interfaces, on the loop thread. Each path must end in exactly
  // one return_value call, since that call answers the caller and uses up the invocation. Records
  // are made before the reply goes out, so a program that has its answer can rely on the test
  // seeing the request.
  static void on_call(GDBusConnection* connection, const char* sender, const char*,
                      const char* interface, const char* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    const std::string_view i = interface, m = method;
    if (i == "org.freedesktop.Notifications") {
      if (m == "Notify") {
        const char *app = nullptr, *summary = nullptr, *body = nullptr;
        // The "&s" strings are borrowed from `parameters` and stay valid during this call;
        // push_back copies them. A null target skips its argument, so the replaces-id, icon,
        // actions, hints and timeout are not recorded.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, nullptr, nullptr, &summary, &body,
                      nullptr, nullptr, nullptr);
        std::uint32_t id = 0;
        {
          std::lock_guard lock(self->mutex);
          self->notifications.push_back({app, summary, body});
          // Ids start at 1 and are never reused: two calls get 1 and 2, even when the second asks
          // to replace the first.
          id = self->next_notification++;
          ++self->version;
        }
        // Notified after the lock is released, so a woken waiter can take the mutex straight away.
        self->changed.notify_all();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
      } else if (m == "GetCapabilities") {
        const char* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
      } else if (m == "GetServerInformation") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "stand-in", "quorel tests", "1", "1.2"));
      } else {
        // CloseNotification is acknowledged with an empty reply; the recorded notification stays
        // in the list and no NotificationClosed signal follows.
        g_dbus_method_invocation_return_value(invocation, nullptr);
      }
      return;
    }
    if (i == "org.kde.StatusNotifierWatcher") {
      if (m == "RegisterStatusNotifierItem") {
        const char* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // Items name either their bus name or their object path (then the sender is the name).
        std::pair<std::string, std::string> item =
            service[0] == '/' ? std::pair<std::string, std::string>{sender, service}
                              : std::pair<std::string, std::string>{service, "/StatusNotifierItem"};
        {
          std::lock_guard lock(self->mutex);
          // Entries are appended and never removed, so the first item stays the first for the life
          // of the State; click_menu_entry() relies on this.
          self->items.push_back(item);
          ++self->version;
        }
        self->changed.notify_all();
        // The signal carries name and path joined without a separator, such as ":1.7/Tray/Item",
        // the same form that RegisteredStatusNotifierItems returns.
        const std::string announced = item.first + item.second;
        g_dbus_connection_emit_signal(
            connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", announced.c_str()), nullptr);
      }
      // RegisterStatusNotifierHost ends here as well: it is accepted and leaves no record.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // ShowFolders and ShowItemProperties skip this block and get the empty reply below, so they
    // neither show up in revealed() nor wake a waiter.
    if (i == "org.freedesktop.FileManager1" && m == "ShowItems") {
      GVariant* uris = g_variant_get_child_value(parameters, 0);
      {
        std::lock_guard lock(self->mutex);
        self->revealed.push_back(strings_of(uris));
        ++self->version;
      }
      self->changed.notify_all();
      g_variant_unref(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* property, GError**, gpointer data) {
    auto* self = static_cast<State*>(data);
    const std::string_view p = property;
    // Reports a host from the start, so an item that checks for one before showing itself goes
    // ahead; the host's part is played by with_menu() and the calls posted to this thread.
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    if (p == "RegisteredStatusNotifierItems") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      std::lock_guard lock(self->mutex);
      for (const auto& [name, path] : self->items) {
        g_variant_builder_add(&b, "s", (name + path).c_str());
      }
      return g_variant_builder_end(&b);
    }
    return nullptr;
  }

  // The whole life of the loop thread: connect, export, request names, run until the destructor
  // quits the loop, then release what it opened. On a failed connection it reports false through
  // `started` and returns without entering the loop.
  void body() {
    // GDBus delivers method calls, signals and name callbacks to the context that was the thread
    // default when they were registered. Without this push they would go to the global default
    // context, which this thread does not run.
    g_main_context_push_thread_default(context);
    GError* e = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (address != nullptr) {
      // Opens a connection of its own instead of the process-wide one from g_bus_get_sync. The
      // message-bus flag makes GDBus register with the daemon and receive a unique name, without
      // which no well-known name could be owned.
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &e);
      g_free(address);
    }
    // Reached both when the address lookup failed and when the connection did; in the first case
    // `bus` still has its initial null.
    if (bus == nullptr) {
      g_clear_error(&e);
      started.set_value(false);
      g_main_context_pop_thread_default(context);
      return;
    }
    node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // A menu announces itself with LayoutUpdated once it is on the bus, and a host reads it then.
    g_dbus_connection_signal_subscribe(
        bus, nullptr, "com.canonical.dbusmenu", "LayoutUpdated", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           gpointer data) {
          // The list is moved out first because a read whose menu is still missing puts itself
          // back through with_menu(), which would otherwise grow the vector being looped over. The
          // subscription names no sender, so a signal from one menu makes every waiting read try
          // again.
          auto waiting = std::move(static_cast<State*>(data)->on_layout_updated);
          for (auto& read : waiting) read();
        },
        this, nullptr);
    static const GDBusInterfaceVTable vtable = {&on_call, &on_get_property, nullptr, {}};
    for (std::size_t k = 0; k < std::size(kServices); ++k) {
      // The object is exported before its name is requested, so a client that sees the name appear
      // finds the object already there.
      g_dbus_connection_register_object(
          bus, kServices[k].path, g_dbus_node_info_lookup_interface(node, kServices[k].interface),
          &vtable, this, nullptr, nullptr);
      g_bus_own_name_on_connection(
          bus, kServices[k].bus_name, G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const char*, gpointer data) {
            auto* self = static_cast<State*>(data);
            // The third name completes the start and releases the constructor.
            if (++self->names_owned == static_cast<int>(std::size(kServices))) {
              self->started.set_value(true);
            }
          },
          [](GDBusConnection*, const char*, gpointer data) {
            auto* self = static_cast<State*>(data);
            // Runs when a name is refused or lost. `failed` lets just the first such event set the
            // promise, and a loss after all three names were granted leaves it alone.
            if (!self->failed && self->names_owned < static_cast<int>(std::size(kServices))) {
              self->failed = true;
              self->started.set_value(false);
            }
          },
          this, nullptr);
    }
    g_main_loop_run(loop);
    // Closing the connection makes the bus give up the three names, so a later instance can own
    // them.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
  }

  using Menu = std::optional<std::pair<std::string, std::vector<MenuEntry>>>;

  // Hands `use` the first item's menu layout, on this thread, as a host reads it: a menu not on
  // the bus yet is read again when it says it is there.
  void with_menu(std::function<void(Menu)> use) {
    bool not_there = false;
    Menu m = menu(not_there);
    if (!not_there) return use(std::move(m));
    // No signal slips through between the failed read and this line: menu() blocks the loop
    // thread, so a LayoutUpdated that arrives meanwhile is queued and dispatched after the read is
    // on the list.
    on_layout_updated.push_back(
        [this, use = std::move(use)]() mutable { with_menu(std::move(use)); });
  }

  // The first item's menu layout; a failed read says why on stderr, except one of a menu that is
  // not on the bus yet (`not_there`).
  Menu menu(bool& not_there) {
    const auto failed = [&not_there](const std::string& what, GError* e, bool may_come) {
      // Unknown method and unknown object are the replies of a program that is on the bus but has
      // not exported the menu. `may_come` limits this to GetLayout; a failure to read the Menu
      // property is final.
      not_there = may_come && (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                               g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT));
      if (!not_there)
        std::fprintf(stderr, "bus stand-in: %s failed: %s\n", what.c_str(), e->message);
      g_error_free(e);
      return std::nullopt;
    };
    GError* error = nullptr;
    std::pair<std::string, std::string> item;
    {
      // The item is copied and the lock dropped before the blocking calls, so the test thread can
      // still read the records while they run.
      std::lock_guard lock(mutex);
      if (items.empty()) return std::nullopt;
      item = items.front();
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, item.first.c_str(), item.second.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) return failed("the item's Menu", error, false);
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    // Copied into a std::string because the text belongs to `boxed`, which is released next.
    const std::string path = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(reply);

    const char* none[] = {nullptr};
    reply =
        g_dbus_connection_call_sync(bus, item.first.c_str(), path.c_str(), "com.canonical.dbusmenu",
                                    "GetLayout", g_variant_new("(ii^as)", 0, -1, none), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) return failed("GetLayout of " + path, error, true);
    std::vector<MenuEntry> entries;
    // The reply is a revision followed by the root node, and a node is (id, properties, children).
    // Only the root's direct children become entries; what lies in their submenus is not read.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    GVariantIter it;
    g_variant_iter_init(&it, children);
    while (GVariant* child = g_variant_iter_next_value(&it)) {
      // Children arrive boxed as variants, so each has to be unwrapped before its tuple can be
      // read.
      GVariant* entry = g_variant_get_variant(child);
      MenuEntry e;
      GVariant* props = nullptr;
      g_variant_get(entry, "(i@a{sv}@av)", &e.id, &props, nullptr);
      const char* label = nullptr;
      // A missing property leaves the MenuEntry default. An entry that sends just a label thus
      // ends up enabled and with an empty type.
      if (g_variant_lookup(props, "label", "&s", &label)) e.label = label;
      // "b" writes a gboolean, which is an int; handing over the address of the bool member would
      // write past it.
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
      const char* type = nullptr;
      if (g_variant_lookup(props, "type", "&s", &type)) e.type = type;
      entries.push_back(e);
      g_variant_unref(props);
      g_variant_unref(entry);
      g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return std::pair{path, entries};
  }

  // Returns a copy, so jobs can make their blocking calls without holding the mutex.
  std::optional<std::pair<std::string, std::string>> first_item() {
    std::lock_guard lock(mutex);
    if (items.empty()) return std::nullopt;
    return items.front();
  }
};

// Does not throw when the names fail to come within 10 seconds; it marks the state as failed, and
// tests find out through ready(). The future is taken and the loop created before the thread
// starts, because body() uses both.
BusStandIns::BusStandIns() : state_(std::make_shared<State>()) {
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  auto started = state_->started.get_future();
  state_->thread = std::thread([s = state_.get()] { s->body(); });
  // get() is evaluated only once a value is there, so a thread that never reports cannot block the
  // constructor past the timeout.
  if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !started.get()) {
    std::lock_guard lock(state_->mutex);
    state_->failed = true;
  }
}

// body() and its callbacks hold a raw pointer to State, so the thread is joined before anything is
// released.
BusStandIns::~BusStandIns() {
  g_main_loop_quit(state_->loop);
  g_main_context_wakeup(state_->context);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

bool BusStandIns::ready() const {
  std::lock_guard lock(state_->mutex);
  return !state_->failed && state_->names_owned == static_cast<int>(std::size(kServices));
}

// Calls `done` on the caller's thread, once at the start and again after each recorded change.
bool BusStandIns::wait_until(const std::function<bool(const BusStandIns&)>& done,
                             std::chrono::milliseconds deadline) const {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    std::uint64_t seen = 0;
    {
      // `version` is read before `done` runs. If a request is recorded while `done` is still
      // looking, the version goes from, say, 4 to 5, and the wait below returns at once instead of
      // sleeping through the change.
      std::lock_guard lock(state_->mutex);
      seen = state_->version;
    }
    // Called without the lock because `done` uses accessors such as notifications(), which lock
    // the same non-recursive mutex.
    if (done(*this)) return true;
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_until(lock, end, [&] { return state_->version != seen; }))
      return false;
  }
}

std::vector<ShownNotification> BusStandIns::notifications() const {
  std::lock_guard lock(state_->mutex);
  return state_->notifications;
}

std::vector<std::vector<std::string>> BusStandIns::revealed() const {
  std::lock_guard lock(state_->mutex);
  return state_->revealed;
}

std::vector<std::pair<std::string, std::string>> BusStandIns::tray_items() const {
  std::lock_guard lock(state_->mutex);
  return state_->items;
}

std::future<std::vector<MenuEntry>> BusStandIns::read_menu() {
  // std::function needs copyable captures and a promise can only be moved, so it is shared through
  // a pointer; the other posted calls do the same.
  auto done = std::make_shared<std::promise<std::vector<MenuEntry>>>();
  auto result = done->get_future();
  State* s = state_.get();
  state_->post([s, done] {
    s->with_menu([done](State::Menu menu) {
      // No item, a failed read and a menu without entries all give an empty list.
      done->set_value(menu ? menu->second : std::vector<MenuEntry>{});
    });
  });
  return result;
}

// True means that the item's program answered the Event call, not that the click had an effect.
// False covers no menu, no entry with this label and a failed call.
std::future<bool> BusStandIns::click_menu_entry(std::string label) {
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  State* s = state_.get();
  state_->post([s, done, label = std::move(label)] {
    s->with_menu([s, done, label](State::Menu menu) {
      if (!menu) {
        done->set_value(false);
        return;
      }
      std::string service;
      {
        std::lock_guard lock(s->mutex);
        // The list cannot be empty here: menu() returned a layout for its first item, and items
        // are never removed.
        service = s->items.front().first;
      }
      for (const MenuEntry& e : menu->second) {
        // The first entry with the label is used when several share it, and it is clicked whether
        // or not it is enabled.
        if (e.label != label) continue;
        GVariant* reply = g_dbus_connection_call_sync(
            s->bus, service.c_str(), menu->first.c_str(), "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
        done->set_value(reply != nullptr);
        return;
      }
      done->set_value(false);
    });
  });
  return result;
}

std::future<std::map<std::string, std::string>> BusStandIns::read_item_properties() {
  auto done = std::make_shared<std::promise<std::map<std::string, std::string>>>();
  auto result = done->get_future();
  State* s = state_.get();
  state_->post([s, done] {
    std::map<std::string, std::string> out;
    if (const auto item = s->first_item()) {
      GVariant* reply = g_dbus_connection_call_sync(
          s->bus, item->first.c_str(), item->second.c_str(), "org.freedesktop.DBus.Properties",
          "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) {
        GVariant* all = g_variant_get_child_value(reply, 0);
        GVariantIter it;
        g_variant_iter_init(&it, all);
        const char* name = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(&it, "{&sv}", &name, &value)) {
          // Only strings and object paths are kept; pixmaps, booleans and other types are skipped.
          // No item or a failed call gives an empty map.
          if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
              g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
            out[name] = g_variant_get_string(value, nullptr);
          }
          // g_variant_iter_next hands out a new reference to `value` on each turn, while `name` is
          // only borrowed.
          g_variant_unref(value);
        }
        g_variant_unref(all);
        g_variant_unref(reply);
      }
    }
    done->set_value(std::move(out));
  });
  return result;
}

std::future<std::string> BusStandIns::activate_item(int x, int y) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto result = done->get_future();
  State* s = state_.get();
  state_->post([s, done, x, y] {
    const auto item = s->first_item();
    if (!item) {
      done->set_value("no item");
      return;
    }
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        s->bus, item->first.c_str(), item->second.c_str(), "org.kde.StatusNotifierItem", "Activate",
        g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (reply != nullptr) g_variant_unref(reply);
    // The message is copied before the error that owns it is freed.
    std::string error = e != nullptr ? e->message : "";
    g_clear_error(&e);
    done->set_value(error);
  });
  return result;
}

}  // namespace quorel::platform::desktop::testing
