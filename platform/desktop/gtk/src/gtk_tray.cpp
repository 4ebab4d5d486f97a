// The GTK desktop's tray icons and their menus.
#include "gtk_desktop_impl.hpp"

namespace quorel::platform::desktop::gtk {

namespace {

// ---- the tray's left clicks ----------------------------------------------------------------
// The indicator library shows its menu on a left click of its fallback status icon and exports no
// Activate on the bus. Our own subclass takes the status icon's left button; Activate is taken off
// the bus by a filter of the desktop (below).

constexpr const char* kTrayKey = "quorel-tray";  // on the indicator: the desktop's Tray

// Registers the subclass on the first call and returns the same type afterwards; GObject allows a
// type name to be registered only once. It adds no fields, so it uses the parent's sizes.
GType tray_indicator_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(AppIndicatorClass);
    info.class_init = [](gpointer klass, gpointer) {
      auto* c = static_cast<AppIndicatorClass*>(klass);
      // GObject has already copied the parent's class into this one, so the field still holds the
      // library's own fallback. It is saved before being replaced, and the change touches this
      // subclass only, not plain indicators.
      g_library_fallback = c->fallback;
      c->fallback = &fallback_with_left_clicks;
    };
    info.instance_size = sizeof(AppIndicator);
    return g_type_register_static(APP_INDICATOR_TYPE, "QuorelTrayIndicator", &info, GTypeFlags{});
  }();
  return type;
}

}  // namespace

// Builds the indicator hidden, fills in title, icon and menu, and makes it active last, so the
// host doesn't show a half-made tray. The record enters trays_ only when all has worked.
Result<TrayId> GtkDesktop::create_tray(const TrayOptions& o) {
  auto t = std::make_unique<Tray>();
  t->owner = this;
  t->id = next_tray_++;
  t->name = o.id.empty() ? "quorel" : o.id;
  std::error_code ec;
  // With the error code the call doesn't throw, and the code is not looked at: if the folder can't
  // be made, saving the icon into it fails and reports that.
  std::filesystem::create_directories(options_.runtime_folder, ec);
  g_tray_click = &on_tray_click;
  // The indicator asks for the session bus and for the tray host's name at once, and registers
  // with the host only if its bus came first (otherwise it never shows, and no fallback starts).
  // With the bus already connected its own request is answered at once, the name only after a
  // round trip to the bus.
  take_session_bus();
  t->indicator = APP_INDICATOR(g_object_new(tray_indicator_type(), "id", t->name.c_str(),
                                            "category", "ApplicationStatus", "icon-name", "",
                                            nullptr));
  // A bare pointer to the record. Moving the unique_ptr into trays_ later doesn't move the Tray
  // itself, so it stays valid until drop_tray clears it.
  g_object_set_data(G_OBJECT(t->indicator), kTrayKey, t.get());
  add_icon_search_path(options_.runtime_folder);
  app_indicator_set_icon_theme_path(t->indicator, options_.runtime_folder.c_str());
  app_indicator_set_title(t->indicator, o.tooltip.c_str());
  if (o.icon) {
    if (auto r = write_tray_icon(*t, *o.icon); !r) {
      // The tray isn't in trays_ yet, so remove_tray could not find it; the indicator is taken
      // down here.
      drop_tray(*t);
      return std::unexpected(r.error());
    }
  }
  build_menu(*t, o.menu);
  // Must follow build_menu, as the object path is worked out from the indicator's menu server.
  route_activate(*t);
  app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
  const TrayId id = t->id;
  trays_.emplace(id, std::move(t));
  return id;
}

Result<> GtkDesktop::set_tray_tooltip(TrayId id, std::string_view tooltip) {
  Tray* t = find_tray(id);
  if (t == nullptr) return std::unexpected(error("no such tray"));
  app_indicator_set_title(t->indicator, std::string(tooltip).c_str());
  return {};
}

Result<> GtkDesktop::set_tray_icon(TrayId id, const Image& icon) {
  Tray* t = find_tray(id);
  if (t == nullptr) return std::unexpected(error("no such tray"));
  return write_tray_icon(*t, icon);
}

Result<> GtkDesktop::set_tray_menu(TrayId id, const std::vector<MenuItem>& menu) {
  Tray* t = find_tray(id);
  if (t == nullptr) return std::unexpected(error("no such tray"));
  build_menu(*t, menu);
  return {};
}

Result<> GtkDesktop::set_menu_item_text(TrayId id, std::string_view item, std::string_view text) {
  Tray* t = find_tray(id);
  if (t == nullptr) return std::unexpected(error("no such tray"));
  auto it = t->items.find(std::string(item));
  if (it == t->items.end()) return std::unexpected(error("no menu item " + std::string(item)));
  gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), std::string(text).c_str());
  return {};
}

// Takes down the indicator while the record still exists, since its callbacks and menu entries
// point to that record, and only then erases it.
Result<> GtkDesktop::remove_tray(TrayId id) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::unexpected(error("no such tray"));
  drop_tray(*it->second);
  trays_.erase(it);
  return {};
}

GtkDesktop::Tray* GtkDesktop::find_tray(TrayId id) {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

// The indicator carries no tray id, so the record is found through the data attached to it. Null
// means drop_tray has already detached it, and the click is ignored.
void GtkDesktop::on_tray_click(AppIndicator* indicator, const TrayEvent& event) {
  auto* t = static_cast<Tray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey));
  if (t == nullptr) return;
  t->owner->queue([tray = t->id, event](LoopClient& c) { c.on_tray_event(tray, event); });
}

// Connects once and keeps the connection for all trays. After a failure session_bus_ stays null,
// so the next create_tray tries again.
void GtkDesktop::take_session_bus() {
  if (session_bus_ != nullptr) return;
  GError* e = nullptr;
  session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (session_bus_ == nullptr) {
    base::log::warn(kLogTarget, "tray: no session bus ({}); a left click opens nothing",
                    take_gerror(e));
  }
}

// Ties the tray's object path on the bus to its id, so that filter_activate can tell which tray
// was clicked. One filter and one route table serve all trays; they are made for the first tray
// that gets here.
void GtkDesktop::route_activate(Tray& t) {
  if (session_bus_ == nullptr) return;
  if (!activate_) {
    activate_ = std::make_shared<ActivateRoute>();
    activate_->alive = alive_;
    activate_->owner = this;
    // The filter holds a shared_ptr of its own, freed by its destroy function, so the table
    // outlives a desktop that goes while the filter is still running.
    activate_filter_ = g_dbus_connection_add_filter(
        session_bus_, &filter_activate, new std::shared_ptr<ActivateRoute>(activate_),
        [](gpointer data) { delete static_cast<std::shared_ptr<ActivateRoute>*>(data); });
  }
  // g_object_get hands out a new reference and, below, a copied string; both must be released
  // here.
  GObject* server = nullptr;
  g_object_get(t.indicator, "dbus-menu-server", &server, nullptr);
  if (server == nullptr) return;
  gchar* menu_path = nullptr;
  g_object_get(server, "dbus-object", &menu_path, nullptr);
  g_object_unref(server);
  if (menu_path == nullptr) return;
  std::string path = menu_path;
  g_free(menu_path);
  // Cuts the last segment to get from the menu's path to the item's: "/a/tray/Menu" becomes
  // "/a/tray". Without a slash rfind gives npos, the minimum is the size, and nothing is cut.
  path.erase(std::min(path.size(), path.rfind('/')));
  std::lock_guard lock(activate_->mutex);
  activate_->paths[path] = t.id;
}

// Runs on GDBus's worker thread, so it touches only the locked table and hands the click over to
// the loop. Returning the message lets it go on to its usual handler; returning null swallows it,
// and then the filter has to drop the reference.
GDBusMessage* GtkDesktop::filter_activate(GDBusConnection* bus, GDBusMessage* message,
                                     gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0 ||
      g_strcmp0(g_dbus_message_get_member(message), "Activate") != 0) {
    return message;
  }
  GVariant* body = g_dbus_message_get_body(message);
  // The type is checked before g_variant_get, which requires a value that matches its format.
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ii)"))) return message;
  const auto& route = *static_cast<std::shared_ptr<ActivateRoute>*>(data);
  TrayId tray = 0;
  {
    // The lock covers the lookup alone and is released before the reply is sent and the click is
    // posted.
    std::lock_guard lock(route->mutex);
    const char* path = g_dbus_message_get_path(message);
    const auto it = route->paths.find(std::string_view(path == nullptr ? "" : path));
    if (it == route->paths.end()) return message;
    tray = it->second;
  }
  gint32 x = 0, y = 0;
  g_variant_get(body, "(ii)", &x, &y);
  // A swallowed call reaches no other handler, so without this empty reply the caller would wait
  // until its time ran out.
  if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
  }
  g_object_unref(message);
  // The lambda keeps the table alive by its own shared_ptr. On the loop it checks alive first,
  // because the desktop may have gone since the click and owner would then dangle.
  post_to_loop([route, tray, x, y] {
    if (!route->alive.lock()) return;
    route->owner->queue([tray, x, y](LoopClient& c) {
      c.on_tray_event(tray, tray_event::Click{MouseButton::Left, ButtonState::Up, {x, y}});
    });
  });
  return nullptr;
}

// Appends the folder only when it is not in the search path yet, so creating many trays doesn't
// make the path grow.
void GtkDesktop::add_icon_search_path(const std::string& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &path, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = folder == path[i];
  g_strfreev(path);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// Saves the icon as a PNG and gives the indicator its name without the extension. If decoding or
// saving fails, the old icon and its file stay in use.
Result<> GtkDesktop::write_tray_icon(Tray& t, const Image& icon) {
  GdkPixbuf* pixbuf = pixbuf_of(icon);
  if (pixbuf == nullptr) return std::unexpected(error("tray: not an image"));
  // Process 4242, tray 2 and its third icon give "quorel-tray-4242-2-3". The process id keeps
  // programs that share the folder apart.
  const std::string stem = "quorel-tray-" + std::to_string(getpid()) + "-" +
                           std::to_string(t.id) + "-" + std::to_string(++t.icon_counter);
  const std::string file = options_.runtime_folder + "/" + stem + ".png";
  GError* e = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &e, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return std::unexpected(error("tray: " + take_gerror(e)));
  // A new name each time: hosts cache icons by name.
  app_indicator_set_icon_full(t.indicator, stem.c_str(), t.name.c_str());
  // The old file goes only after the indicator has been given the new name.
  if (!t.icon_file.empty()) std::remove(t.icon_file.c_str());
  t.icon_file = file;
  return {};
}

// Builds a whole new menu, hands it to the indicator and then lets the old one go. Separators get
// no handler and no place in items, so their text can't be changed later.
void GtkDesktop::build_menu(Tray& t, const std::vector<MenuItem>& items) {
  // Our own reference: the indicator drops its own when it gets another menu or goes.
  GtkWidget* menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  // These pointers lead to entries of the old menu, which is destroyed further down.
  t.items.clear();
  for (const MenuItem& item : items) {
    if (item.separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    // Each entry owns a pair with the tray and its item id; the closure's destroy function frees
    // it when the handler goes. The Tray must therefore outlive its menu, which drop_tray sees to.
    auto* picked = new std::pair<Tray*, std::string>(&t, item.id);
    g_signal_connect_data(
        entry, "activate", G_CALLBACK((+[](GtkMenuItem*, gpointer data) {
          auto* p = static_cast<std::pair<Tray*, std::string>*>(data);
          const TrayId tray = p->first->id;
          p->first->owner->queue([tray, item = p->second](LoopClient& c) {
            c.on_tray_event(tray, tray_event::MenuPicked{item});
          });
        })),
        picked,
        [](gpointer data, GClosure*) {
          delete static_cast<std::pair<Tray*, std::string>*>(data);
        },
        GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    t.items.emplace(item.id, entry);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(t.indicator, GTK_MENU(menu));
  // The indicator already has the new menu. t.menu still holds the old one here, so this must come
  // before the assignment.
  release_menu(t);
  t.menu = menu;
}

// Destroying takes the menu's widgets apart, and the unref then gives back the reference taken in
// build_menu. Without a menu it does nothing, so a second call is harmless.
void GtkDesktop::release_menu(Tray& t) {
  if (t.menu == nullptr) return;
  gtk_widget_destroy(t.menu);
  g_object_unref(t.menu);
  t.menu = nullptr;
}

// Detaches first, so that neither a click on the indicator nor an Activate from the bus finds the
// tray any more, then hides and releases the indicator, its menu and its icon file. Erasing the
// record is left to the caller.
void GtkDesktop::drop_tray(Tray& t) {
  if (t.indicator != nullptr) {
    g_object_set_data(G_OBJECT(t.indicator), kTrayKey, nullptr);
    if (activate_) {
      std::lock_guard lock(activate_->mutex);
      std::erase_if(activate_->paths, [&t](const auto& p) { return p.second == t.id; });
    }
    app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(t.indicator);
    t.indicator = nullptr;
  }
  release_menu(t);
  if (!t.icon_file.empty()) std::remove(t.icon_file.c_str());
}

}  // namespace quorel::platform::desktop::gtk
