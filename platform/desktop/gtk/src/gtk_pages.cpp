// The GTK desktop's pages: the web context, the scheme that serves them, and their calls.
#include "gtk_desktop_impl.hpp"

namespace quorel::platform::desktop::gtk {

namespace {

// Serves the pages through a custom URI scheme and carries traffic both ways between them and the
// shell. A request goes to the asset responder and its answer back as a stream. A page call is
// unpacked, queued for the loop's client and answered through a shared ReplyState. Events and
// channel messages travel the other way as scripts, held back while the window is hidden. The
// origin check in under_our_origin decides which pages get scripts, how a call is labelled and
// where a page may navigate.
constexpr std::string_view kScheme = "quorel";

// A matching prefix is not enough, because a longer host could begin with the same text. What
// follows the origin must be nothing or start a path, query or fragment: "/index.html" passes,
// ".example" does not. A null URI is outside.
bool under_our_origin(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u = uri;
  if (!u.starts_with(kOrigin)) return false;
  u.remove_prefix(kOrigin.size());
  return u.empty() || u[0] == '/' || u[0] == '?' || u[0] == '#';
}

// A page call on its way to the loop. Its arguments may hold a key: they are wiped when the call
// is dropped unhandled (the loop gone) and whatever the hand-over left behind.
struct HeldCall {
  explicit HeldCall(PageCall c) : call(std::move(c)) {}
  // Wipes the capacity and not just the size: moving a short string copies its inline buffer and
  // can leave size 0 with the characters still in place.
  ~HeldCall() { explicit_bzero(call.args_json.data(), call.args_json.capacity()); }
  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;
  PageCall call;
};

// The answer to one page call. The reply object is only touched on the loop thread; a call the
// shell drops (its answer released unanswered) is rejected there.
struct ReplyState {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::atomic<bool> answered{false};

  // The JSON is handed over as a plain string, so the page receives text that it has to parse
  // itself. On failure the same text becomes the error message.
  static void finish(WebKitScriptMessageReply* reply, JSCContext* context, bool ok,
                     const std::string& json) {
    if (ok) {
      JSCValue* value = jsc_value_new_string(context, json.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, json.c_str());
    }
  }

  // Runs on whichever thread drops the last reference, so the work is posted to the loop. The job
  // copies the raw pointers because this object is gone by the time it runs, and there it gives
  // back the two references taken in on_script_message.
  ~ReplyState() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    const bool done = answered.load();
    post_to_loop([r, c, done] {
      if (!done) finish(r, c, false, "\"the call was dropped\"");
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

}  // namespace

// The leading test makes the script do nothing in a page where window.__quorel is not set up. The
// payload is passed as a string literal, so it cannot break out of the script.
Result<> GtkDesktop::emit_to_page(WindowId id, std::string_view event, std::string_view payload) {
  return run_in_page(id, "window.__quorel&&window.__quorel.__emit(" + js_string_literal(event) +
                             "," + js_string_literal(payload) + ")");
}

Result<> GtkDesktop::send_to_channel(WindowId id, std::uint64_t channel, std::string_view message) {
  return run_in_page(id, "window.__quorel&&window.__quorel.__deliver(" + std::to_string(channel) +
                             "," + js_string_literal(message) + ")");
}

void GtkDesktop::set_asset_responder(AssetResponder responder) {
  std::lock_guard lock(responder_mutex_);
  // A new object replaces the old one, so a request still using the former responder keeps it
  // alive through its own shared pointer.
  responder_ = std::make_shared<AssetResponder>(std::move(responder));
}

namespace {

// Each script wakes the page's web process: a hidden page (its window minimised or hidden) gets
// what is sent to it in one script once a second, in the order it was sent; showing the window
// hands it over at once.
constexpr guint kHiddenPageDeliveryMs = 1000;

bool page_hidden(GtkWindow* window) {
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) return true;
  // A visible window with no GdkWindow yet counts as shown.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

}  // namespace

// Success means the script was accepted, not that it ran: it may still be held, dropped by
// evaluate or fail in the page.
Result<> GtkDesktop::run_in_page(WindowId id, const std::string& script) {
  Win* w = find(id);
  if (w == nullptr) return std::unexpected(no_window(id));
  if (page_hidden(w->window)) {
    // One script's failure stops none after it.
    w->held_scripts += "try{" + script + "}catch(e){console.error(e)}\n";
    // Only the first held script arms the timer. Later ones join the batch without pushing it
    // back, so a script added 400 ms later waits about 600 ms.
    if (w->held_delivery == 0) {
      w->held_delivery = g_timeout_add(kHiddenPageDeliveryMs, &GtkDesktop::on_held_delivery, w);
    }
    return {};
  }
  // Held scripts go first, so that this one does not overtake them.
  deliver_held(*w);
  evaluate(*w, script);
  return {};
}

gboolean GtkDesktop::on_held_delivery(gpointer data) {
  auto* w = static_cast<Win*>(data);
  // Cleared first, or deliver_held would remove the source that is being dispatched right now; the
  // return value removes it.
  w->held_delivery = 0;
  deliver_held(*w);
  return G_SOURCE_REMOVE;
}

// Also serves callers that come before the timer is due, in which case the pending timer is
// cancelled so it does not fire for an empty batch.
void GtkDesktop::deliver_held(Win& w) {
  if (w.held_delivery != 0) {
    g_source_remove(w.held_delivery);
    w.held_delivery = 0;
  }
  if (w.held_scripts.empty()) return;
  const std::string scripts = std::move(w.held_scripts);
  w.held_scripts.clear();
  evaluate(w, scripts);
}

// The origin is checked at delivery, not when a script is queued, so a batch held for a page that
// has since gone elsewhere is dropped.
void GtkDesktop::evaluate(Win& w, const std::string& script) {
  // Nothing of ours reaches a page we did not serve.
  if (!under_our_origin(webkit_web_view_get_uri(w.view))) {
    base::log::debug(kLogTarget, "page: nothing sent to {}: not our page", w.label);
    return;
  }
  // Runs asynchronously; a script error surfaces only in the debug log, after the caller has
  // returned.
  webkit_web_view_evaluate_javascript(
      w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* e = nullptr;
        if (JSCValue* v =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &e)) {
          g_object_unref(v);
        } else {
          base::log::debug(kLogTarget, "page: a script failed: {}", take_gerror(e));
        }
      },
      nullptr);
}

// Creates the shared web context on the first call and returns at once on later ones. The scheme
// handler keeps a raw pointer to this object.
bool GtkDesktop::ensure_context() {
  if (context_ != nullptr) return true;
  // Ephemeral: nothing of the pages (cache, storage, cookies) lands on disk.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(),
                                         &on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Marked secure so that pages under the scheme count as a secure context, and CORS-enabled so
  // that cross-origin requests to it are possible.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&on_automation_started), this);
  }
  return true;
}

void GtkDesktop::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quorel");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_automation_view), data);
}

// Gives the automation session an existing view instead of a new one: the window labelled "main"
// if it is live, else the first live one, else null.
WebKitWebView* GtkDesktop::on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkDesktop*>(data);
  WebKitWebView* found = nullptr;
  for (auto& [id, w] : self->windows_) {
    if (w->destroyed || w->view == nullptr) continue;
    if (w->label == "main") return w->view;
    if (found == nullptr) found = w->view;
  }
  return found;
}

void GtkDesktop::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkDesktop*>(data);
  // The responder is copied under the lock and called after it is released, so a slow answer does
  // not hold up set_asset_responder.
  std::shared_ptr<AssetResponder> responder;
  {
    std::lock_guard lock(self->responder_mutex_);
    responder = self->responder_;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path;
  // The path keeps its query: after the origin, "/app.js?v=1" is passed on whole. A URI outside
  // the origin gives an empty path.
  if (under_our_origin(uri)) path = std::string(uri).substr(kOrigin.size());
  if (responder == nullptr || !*responder) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no pages are served");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  AssetResponse answer = (*responder)(AssetRequest{path});
  // Only an error without a body fails the load. A 404 that brings its own page is sent as a
  // normal response with that status.
  if (answer.status >= 400 && answer.body.empty()) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not served (%u)", uri,
                            static_cast<unsigned>(answer.status));
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // Read before the move below, which would leave the body empty.
  const gssize length = static_cast<gssize>(answer.body.size());
  // The bytes are not copied: the vector moves to the heap, GBytes points into it, and the free
  // function deletes it with the last reference. The stream holds its own, hence the unrefs that
  // follow.
  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Expects a two-element array of strings, the command and its arguments as JSON. Returns TRUE
// throughout because the reply is given here or later through the ReplyState.
gboolean GtkDesktop::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Win*>(data);
  auto state = std::make_shared<ReplyState>();
  state->reply = webkit_script_message_reply_ref(reply);
  state->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

  PageCall call;
  bool well_formed = jsc_value_is_array(value);
  if (well_formed) {
    // An index past the end yields undefined, which is not a string, so an array that is too short
    // ends up as malformed.
    JSCValue* name = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* args = jsc_value_object_get_property_at_index(value, 1);
    well_formed = jsc_value_is_string(name) && jsc_value_is_string(args);
    if (well_formed) {
      char* n = jsc_value_to_string(name);
      char* a = jsc_value_to_string(args);
      call.command = n;
      call.args_json = a;  // the one copy, which travels on by moves
      g_free(n);
      // The arguments may hold a key: wiped before they are freed.
      explicit_bzero(a, std::strlen(a));
      g_free(a);
    }
    g_object_unref(name);
    g_object_unref(args);
  }
  if (!well_formed) {
    // Set before replying, so that the destructor only releases its references and does not reject
    // the call again.
    state->answered = true;
    ReplyState::finish(state->reply, state->context, false, "\"malformed call\"");
    return TRUE;
  }
  // Taken from the view's current URI, not from anything in the message.
  call.origin =
      under_our_origin(webkit_web_view_get_uri(w->view)) ? Origin::Local : Origin::Remote;
  call.webview_label = w->label;
  PageAnswer answer = [state](bool ok, std::string json) {
    // Only the first answer counts. The exchange is atomic since the answer may come from another
    // thread, and the reply itself is posted to the loop.
    if (state->answered.exchange(true)) return;
    post_to_loop([state, ok, json = std::move(json)] {
      ReplyState::finish(state->reply, state->context, ok, json);
    });
  };
  const WindowId id = w->id;
  // Held by shared pointer because the queued std::function must be copyable and HeldCall is not.
  auto held = std::make_shared<HeldCall>(std::move(call));
  w->owner->queue(
      [id, held = std::move(held), answer = std::move(answer)](LoopClient& c) mutable {
        c.on_page_call(id, std::move(held->call), std::move(answer));
      });
  return TRUE;
}

// Refuses new windows and navigation outside our origin. Other decisions return FALSE, which
// leaves them to WebKit's default.
gboolean GtkDesktop::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Win*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    base::log::debug(kLogTarget, "page: {} may not open windows", w->label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (!under_our_origin(uri)) {
      base::log::debug(kLogTarget, "page: {} may not leave our pages for {}", w->label,
                       uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Null tells WebKit that no new view is made.
GtkWidget* GtkDesktop::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Only logs; the page is not reloaded from here.
void GtkDesktop::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
  auto* w = static_cast<Win*>(data);
  base::log::error(kLogTarget, "page: the web process of {} ended ({})", w->label,
                   static_cast<int>(reason));
}

}  // namespace quorel::platform::desktop::gtk
