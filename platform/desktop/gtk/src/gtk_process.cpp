// The GTK desktop's opener and the process.
#include "gtk_desktop_impl.hpp"

namespace quorel::platform::desktop::gtk {

namespace {

// GDK's own handler ends the process at once. On the watched connection this one returns, so that
// Xlib calls the connection's exit handler, which lets the connection die quietly.
int on_x_io_error(Display* display) {
  // Xlib goes on to the exit handler set in watch_display only if this handler returns. Other
  // connections go to the handler that was installed before.
  if (display == g_watched_display.load()) return 0;
  return g_former_io_handler != nullptr ? g_former_io_handler(display) : 0;
}

}  // namespace

Result<> GtkDesktop::open_url(std::string_view url) {
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &e)) {
    return std::unexpected(error("open: " + take_gerror(e)));
  }
  return {};
}

Result<> GtkDesktop::open_path(const std::filesystem::path& path) {
  GError* e = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &e);
  if (uri == nullptr) return std::unexpected(error("open: " + take_gerror(e)));
  const std::string u = uri;
  g_free(uri);
  return open_url(u);
}

// Asks the file manager over the session bus to select the item. Without a bus or an answer it
// falls back to opening the parent folder, which shows the place but selects nothing.
Result<> GtkDesktop::reveal_path(const std::filesystem::path& path) {
  GError* e = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &e);
  if (uri == nullptr) return std::unexpected(error("reveal: " + take_gerror(e)));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus != nullptr) {
    const char* uris[] = {uri, nullptr};
    // Synchronous: the caller waits up to 5000 ms for a reply.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (reply != nullptr) {
      g_variant_unref(reply);
      shown = true;
    } else {
      base::log::debug(kLogTarget, "reveal: no file manager answered: {}", take_gerror(e));
      e = nullptr;
    }
    g_object_unref(bus);
  }
  g_free(uri);
  if (shown) return {};
  return open_path(path.parent_path());
}

std::vector<std::string> GtkDesktop::preferred_ui_languages() {
  std::vector<std::string> out;
  for (const char* const* n = g_get_language_names(); *n != nullptr; ++n) {
    std::string name = *n;
    // GLib lists each locale with its variants, best first. From "de_DE.UTF-8", "de_DE", "de", "C"
    // this keeps "de-DE" and "de", in that order.
    if (name == "C" || name == "POSIX" || name.find_first_of(".@") != std::string::npos) continue;
    std::replace(name.begin(), name.end(), '_', '-');
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

std::optional<std::filesystem::path> GtkDesktop::documents_folder() {
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS))
    return std::filesystem::path(d);
  std::filesystem::path fallback = std::filesystem::path(g_get_home_dir()) / "Documents";
  std::error_code ec;
  // The guessed folder is returned only if it exists; the error code overload keeps a failed
  // lookup from throwing.
  if (std::filesystem::is_directory(fallback, ec)) return fallback;
  return std::nullopt;
}

std::optional<std::filesystem::path> GtkDesktop::executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

PackageKind GtkDesktop::package_kind() { return PackageKind::Unknown; }

// Only starts the waiting shell. This process has to end by itself before the new one begins.
Result<> GtkDesktop::restart_process(const std::vector<std::string>& args) {
  auto exe = executable_path();
  if (!exe) return std::unexpected(error("restart: no executable path"));
  // A waiting shell starts the program once this process is gone, so the new one does not
  // meet this one's single-instance guard.
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "tail --pid=\"$1\" -s 0.1 -f /dev/null; shift; exec \"$@\"",
                                   "sh",
                                   std::to_string(getpid()),
                                   exe->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers refer into the strings of argv, so argv must be complete before they are taken.
  // The null ends the list.
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  GError* e = nullptr;
  if (!g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     &e)) {
    return std::unexpected(error("restart: " + take_gerror(e)));
  }
  return {};
}

void GtkDesktop::watch_display(Display* x) {
  // Stored before the handler is installed, so that the handler already knows the connection when
  // it is first called.
  g_watched_display.store(x);
  g_former_io_handler = XSetIOErrorHandler(&on_x_io_error);
  XSetIOErrorExitHandler(
      x,
      [](Display*, void* self) {
        auto* d = static_cast<GtkDesktop*>(self);
        // The loss is reported once, however often this handler is entered.
        if (d->display_lost_.exchange(true)) return;
        base::log::warn(kLogTarget, "display: the connection to the X server is gone");
        // The client is told from the loop thread, since the error may strike on whichever thread
        // was using the connection.
        d->post([d] {
          if (d->client_ != nullptr) d->client_->on_display_closed();
        });
      },
      this);
}

}  // namespace quorel::platform::desktop::gtk
