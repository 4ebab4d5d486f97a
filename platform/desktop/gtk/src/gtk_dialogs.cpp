// The GTK desktop's dialogs and notifications.
#include "gtk_desktop_impl.hpp"

namespace quorel::platform::desktop::gtk {

namespace {

// Shows message, save and error dialogs on the GTK loop thread and sends desktop notifications. A
// message dialog returns to its caller at once and its answer comes later on a thread of its own,
// while the save dialog and the error box hold the caller until the user is done. State shared
// with a signal handler lives on the heap and is freed by the closure's destroy callback, which
// also supplies an answer if the dialog goes away without one.
DialogAnswer answer_of(int response) {
  if (response == 1) return DialogAnswer::First;
  if (response == 2) return DialogAnswer::Second;
  return DialogAnswer::Closed;
}

// Answers a dialog on a thread of its own, as the interface promises.
void answer_on_own_thread(DialogAnswerHandler handler, DialogAnswer answer) {
  // The handler is moved into the thread, which is then detached because nothing here waits for
  // it. A handler that blocks therefore does not stall the loop.
  auto thread = base::spawn("quorel-dialog", base::kStack2MiB,
                            [handler = std::move(handler), answer] { handler(answer); });
  if (thread) {
    thread->detach();
  } else {
    base::log::error(kLogTarget, "dialog: no thread for the answer");
  }
}

}  // namespace

Result<> GtkDesktop::show_message_dialog(const MessageDialog& d, DialogAnswerHandler answer) {
  GtkWindow* parent = nullptr;
  if (d.owner) {
    if (Win* w = find(*d.owner)) parent = w->window;
  }
  // The dialog has no stock buttons, so the ids 1 and 2 given below are the ones answer_of maps
  // back. GTK's own ids, such as the negative one for closing the window, fall through to Closed.
  // The message goes in as an argument to "%s", so a text like "50% done" is not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(d.icon),
                             GTK_BUTTONS_NONE, "%s", d.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.first_button.c_str(), 1);
  if (!d.second_button.empty())
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.second_button.c_str(), 2);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
  auto* handler = new DialogAnswerHandler(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK((+[](GtkDialog* self, int response, gpointer data) {
        auto* h = static_cast<DialogAnswerHandler*>(data);
        // Emptying the handler before the destroy matters: the destroy callback below runs when
        // the closure goes, and would otherwise answer a second time with Closed.
        if (*h) answer_on_own_thread(std::move(*h), answer_of(response));
        *h = nullptr;
        gtk_widget_destroy(GTK_WIDGET(self));
      })),
      handler,
      [](gpointer data, GClosure*) {
        auto* h = static_cast<DialogAnswerHandler*>(data);
        // Destroyed with its owner before any answer: that is a close.
        if (*h) answer_on_own_thread(std::move(*h), DialogAnswer::Closed);
        delete h;
      },
      GConnectFlags{});
  gtk_widget_show(dialog);
  return {};
}

// Posts the chooser to the loop and blocks on a future until the response handler or the closure's
// destroy callback fulfils the promise. An empty optional means the user chose nothing.
Result<std::optional<std::filesystem::path>> GtkDesktop::save_dialog(const SaveDialog& d) {
  // The posted job runs on the loop thread, so waiting there would block the very thread that has
  // to show the chooser.
  if (on_loop_thread())
    return std::unexpected(error("the save dialog blocks: not on the loop thread"));
  if (!running_) return std::unexpected(error("the loop is not running"));
  // Shared because a std::function must be copyable and a promise is not.
  auto done = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto result = done->get_future();
  post([this, d, done] {
    GtkWindow* parent = nullptr;
    if (d.owner) {
      if (Win* w = find(*d.owner)) parent = w->window;
    }
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        d.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (d.folder) gtk_file_chooser_set_current_folder(fc, d.folder->c_str());
    if (!d.file_name.empty()) gtk_file_chooser_set_current_name(fc, d.file_name.c_str());
    for (const FileFilter& f : d.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // An extension is given without its dot: "png" becomes the pattern "*.png".
      for (const std::string& ext : f.extensions)
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    auto* holder = new std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>(done);
    g_signal_connect_data(
        chooser, "response", G_CALLBACK((+[](GtkNativeDialog* self, int response, gpointer data) {
          auto& p =
              *static_cast<std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>*>(
                  data);
          std::optional<std::filesystem::path> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self))) {
              chosen = std::filesystem::path(name);
              g_free(name);
            }
          }
          if (p) p->set_value(std::move(chosen));
          // Resetting the pointer tells the destroy callback that the promise is already
          // fulfilled; a second set_value would throw.
          p.reset();
          g_object_unref(self);
        })),
        holder,
        [](gpointer data, GClosure*) {
          auto* p =
              static_cast<std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>*>(
                  data);
          // Reached with a live pointer only when no response came; the empty result wakes the
          // caller waiting in save_dialog.
          if (*p) (*p)->set_value(std::nullopt);
          delete p;
        },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  return result.get();
}

void GtkDesktop::error_box(std::string_view title, std::string_view message) {
  // Owns copies of both texts, since the views need not end in a null character as the C calls
  // require.
  auto show = [t = std::string(title), m = std::string(message)] {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", m.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), t.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  };
  // On the loop thread the box is shown directly, because gtk_dialog_run spins a nested loop
  // there. Posting and then waiting would deadlock.
  if (on_loop_thread()) {
    show();
    return;
  }
  if (!running_) {
    base::log::error(kLogTarget, "error box without a loop: {}: {}", title, message);
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The job uses no member, so it goes through post_to_loop itself and not through post, which
  // drops jobs once alive_ has expired.
  post_to_loop([show, done] {
    show();
    done->set_value();
  });
  finished.wait();
}

Result<> GtkDesktop::notify(const Notification& n) {
  // libnotify is initialised on first use and left initialised for later calls.
  if (!notify_is_initted() && !notify_init("Quorel"))
    return std::unexpected(error("no notification service"));
  NotifyNotification* note = notify_notification_new(n.title.c_str(), n.body.c_str(), nullptr);
  GError* e = nullptr;
  const gboolean shown = notify_notification_show(note, &e);
  g_object_unref(note);
  if (!shown) return std::unexpected(error("notification: " + take_gerror(e)));
  return {};
}

}  // namespace quorel::platform::desktop::gtk
