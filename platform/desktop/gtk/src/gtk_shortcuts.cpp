// The GTK desktop's global shortcuts and second starts.
#include "gtk_desktop_impl.hpp"

namespace quorel::platform::desktop::gtk {

std::expected<Shortcut, ShortcutError> GtkDesktop::parse_shortcut(std::string_view text) {
  return parse_shortcut_text(text);
}

// Turns the shortcut into keybinder's text form, binds it, and records the text with its binding
// so that unregister_shortcut can name the same key again. Each way to fail has its own kind:
// Unavailable without X11, Invalid for a key without a keysym name, Taken when keybinder refuses.
std::expected<ShortcutId, ShortcutError> GtkDesktop::register_shortcut(const Shortcut& s) {
  if (!x11_)
    return std::unexpected(
        ShortcutError{ShortcutError::Kind::Unavailable, "global shortcuts need an X11 display"});
  const std::string accelerator = gtk_accelerator(s);
  if (accelerator.empty()) {
    return std::unexpected(
        ShortcutError{ShortcutError::Kind::Invalid, "no key for " + shortcut_text(s)});
  }
  // The id is used up before the bind is tried, so a refused shortcut leaves a gap in the numbers
  // and its id is not handed out again.
  const ShortcutId id = next_shortcut_++;
  // The callback gets this heap record as its data. After a successful bind it is freed by the
  // destroy function passed along with it; after a refusal it is freed here by hand.
  auto* binding = new KeyBinding{this, id};
  if (!keybinder_bind_full(accelerator.c_str(), &on_key, binding,
                           [](gpointer data) { delete static_cast<KeyBinding*>(data); })) {
    delete binding;
    return std::unexpected(
        ShortcutError{ShortcutError::Kind::Taken, accelerator + " is held by another program"});
  }
  shortcuts_.emplace(id, Registered{accelerator, binding});
  return id;
}

// Unbinding needs the exact accelerator text used for the bind, which is why it was stored. The
// record goes afterwards, since the text is read from it.
Result<> GtkDesktop::unregister_shortcut(ShortcutId id) {
  auto it = shortcuts_.find(id);
  if (it == shortcuts_.end()) return std::unexpected(error("no such shortcut"));
  keybinder_unbind(it->second.accelerator.c_str(), &on_key);
  shortcuts_.erase(it);
  return {};
}

// Returns true when this process should go on starting and false when another one already holds
// the id and has been told of this start. Trouble with the bus counts as true, so a session
// without D-Bus still gets a running program; only a malformed id is an error.
Result<bool> GtkDesktop::acquire_single_instance(std::string_view identifier,
                                     const SecondInstance& start) {
  const std::string id(identifier);
  if (!g_application_id_is_valid(id.c_str()))
    return std::unexpected(error("not an application id: " + id));
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (bus == nullptr) {
    base::log::warn(kLogTarget, "single instance: no session bus ({}); starting without a guard",
                    take_gerror(e));
    return true;
  }
  g_object_unref(bus);
  // An application object that already exists is kept, along with the id it was made with. The
  // action is added before registering, so it is in place as soon as other starts can reach this
  // one.
  if (app_ == nullptr) {
    app_ = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* action = g_simple_action_new("second-start", G_VARIANT_TYPE("(ass)"));
    g_signal_connect(action, "activate", G_CALLBACK(&on_second_start), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
  if (!g_application_register(G_APPLICATION(app_), nullptr, &e)) {
    base::log::warn(kLogTarget, "single instance: {}; starting without a guard", take_gerror(e));
    return true;
  }
  // Not remote means this process owns the id and will itself receive the later starts through
  // on_second_start.
  if (!g_application_get_is_remote(G_APPLICATION(app_))) return true;

  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const std::string& a : start.args) g_variant_builder_add(&args, "s", a.c_str());
  // On a remote application this forwards the action to the process that owns the id. The type
  // (ass) is an array of strings followed by one string; g_variant_new takes over the builder's
  // contents, so the builder needs no clearing.
  g_action_group_activate_action(G_ACTION_GROUP(app_), "second-start",
                                 g_variant_new("(ass)", &args, start.working_directory.c_str()));
  // The message is only queued for sending so far. The caller may exit as soon as it sees false,
  // so it is flushed out first.
  if (GDBusConnection* c = g_application_get_dbus_connection(G_APPLICATION(app_))) {
    g_dbus_connection_flush_sync(c, nullptr, nullptr);
  }
  return false;
}

// Copies the id out of the binding, because the binding can be freed by unregister_shortcut before
// the queued call runs. Only Pressed is ever reported from here.
void GtkDesktop::on_key(const char*, void* data) {
  auto* b = static_cast<KeyBinding*>(data);
  const ShortcutId id = b->id;
  b->owner->queue([id](LoopClient& c) { c.on_shortcut(id, KeyState::Pressed); });
}

// Unpacks what acquire_single_instance packed in the other process. The & in the formats borrows
// strings from the parameter instead of copying them, so they are put into start before this
// handler returns.
void GtkDesktop::on_second_start(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* self = static_cast<GtkDesktop*>(data);
  SecondInstance start;
  GVariantIter* args = nullptr;
  const char* folder = nullptr;
  g_variant_get(parameter, "(as&s)", &args, &folder);
  const char* arg = nullptr;
  while (g_variant_iter_next(args, "&s", &arg)) start.args.emplace_back(arg);
  g_variant_iter_free(args);
  start.working_directory = folder;
  self->queue([start = std::move(start)](LoopClient& c) mutable {
    c.on_second_instance(std::move(start));
  });
}

// Info leaves the switch and shares the last return, so a value outside the enumerators also gives
// an info box.
GtkMessageType GtkDesktop::message_type(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::Warning:
      return GTK_MESSAGE_WARNING;
    case DialogIcon::Error:
      return GTK_MESSAGE_ERROR;
    case DialogIcon::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace quorel::platform::desktop::gtk
