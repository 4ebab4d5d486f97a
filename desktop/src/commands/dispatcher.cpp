/*
 * Receives each call from a window, finds its command by name and runs the matching body, either
 * at once or in a spawned task as the command's table entry says. Bodies that only touch shared
 * state or send an engine command are here, and the larger ones are reached through the switch in
 * run_command. Shared state is fetched by type on each call, and a body that cannot get it returns
 * early. An answer object that is destroyed without having been answered answers by itself, so a
 * dropped job still ends the call.
 */
#include "quorel/desktop/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "commands/call.hpp"
#include "commands/command_bodies.hpp"
#include "quorel/base/json.hpp"
#include "quorel/desktop/commands/arguments.hpp"
#include "quorel/desktop/commands/setting_commands.hpp"
#include "quorel/desktop/commands/views.hpp"
#include "quorel/desktop/language_catalog.hpp"
#include "quorel/desktop/shell/state.hpp"

namespace quorel::desktop {

namespace {

// The route for settings that need no extra work: the arguments become an engine command, and bad
// ones are refused before anything is sent.
void send_setting(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  auto built = build_setting_command(call.id(), call.args());
  if (!built) return call.refuse(built.error());
  call.answer_send(send_unless_update_busy(*shell, std::move(*built)));
}

// Besides sending the mode, keeps track of which window started a voice trial, which
// leave_try_voice later checks.
void set_mode(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  const std::string label = call.window();
  auto built = build_setting_command(call.id(), call.args());
  if (!built) return call.refuse(built.error());
  // Read before the send, because the built command is moved away there.
  const auto mode = std::get<core::EngineCommand::SetMode>(built->kind).mode;
  auto sent = send_unless_update_busy(*shell, std::move(*built));
  // The owner changes only after a successful send: TryVoice records this window's label, and any
  // other mode clears the owner. A failed send leaves the previous owner in place.
  if (sent) {
    shell->mode_owner->set(mode == core::EngineMode::TryVoice ? std::optional(label)
                                                              : std::nullopt);
  }
  call.answer_send(sent);
}

void leave_try_voice(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  // Only the window that entered the trial leaves it; the owner stays cleared if the send fails.
  if (!shell->mode_owner->release_if(call.window())) return call.answer().ok_null();
  call.answer_send(
      send_unless_update_busy(*shell, core::EngineCommand::SetMode{core::EngineMode::Call}));
}

void set_onboarding_done(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  auto session = call.state<OnboardingSession>("session");
  if (!session) return;
  auto built = build_setting_command(call.id(), call.args());
  if (!built) return call.refuse(built.error());
  // The mark is set first and stays set when the engine is gone.
  session->set_done(std::get<core::EngineCommand::SetOnboardingDone>(built->kind).value);
  call.answer_send(send_unless_update_busy(*shell, std::move(*built)));
}

void postpone_onboarding(Call& call) {
  auto session = call.state<OnboardingSession>("session");
  if (!session) return;
  session->set_mark(OnboardingSession::kPostponed);
  call.answer().ok_null();
}

// The answers are JSON texts, so the quotes belong to the raw strings. Any mark other than
// unfinished or postponed reads as "replayed".
void onboarding_entry(Call& call) {
  auto session = call.state<OnboardingSession>("session");
  if (!session) return;
  const auto mark = session->mark();
  call.answer().ok(mark == OnboardingSession::kUnfinished  ? R"("unfinished")"
                   : mark == OnboardingSession::kPostponed ? R"("postponed")"
                                                           : R"("replayed")");
}

void get_snapshot(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  // The lock is held only for the copy; the view is built and written on the copy.
  const core::EngineSnapshot copy = shell->snapshot->clone();
  call.answer().ok(base::json::to_compact_text(build_ui_snapshot(copy)));
}

void language_catalog(Call& call) {
  auto service = call.state<LanguageCatalogService>("service");
  if (!service) return;
  const auto view = language_catalog_body(*service);
  // With no catalog view to show, the answer is a JSON null and still counts as a success.
  call.answer().ok(view ? catalog_state_json(*view) : std::string("null"));
}

// Subscriptions are kept by window label, so a window can only add or remove itself.
void set_levels_subscribed(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  const std::string label = call.window();
  const auto subscribed = call.args().boolean("subscribed");
  if (!subscribed) return call.refuse(SetterFailure{subscribed.error()});
  call.answer_send(*subscribed ? shell->levels->add(label) : shell->levels->remove(label));
}

// The body of a command, wherever it runs.
void run_command(Call& call) {
  switch (call.id()) {
    case CommandId::set_mode:
      return set_mode(call);
    case CommandId::leave_try_voice:
      return leave_try_voice(call);
    case CommandId::set_onboarding_done:
      return set_onboarding_done(call);
    case CommandId::postpone_onboarding:
      return postpone_onboarding(call);
    case CommandId::onboarding_entry:
      return onboarding_entry(call);
    case CommandId::get_snapshot:
      return get_snapshot(call);
    case CommandId::language_catalog:
      return language_catalog(call);
    case CommandId::set_levels_subscribed:
      return set_levels_subscribed(call);
    case CommandId::install_cable:
      return install_cable(call);
    case CommandId::cable_setup_status:
      return cable_setup_status(call);
    case CommandId::install_update:
      return install_update(call);
    case CommandId::postpone_update:
      return postpone_update(call);
    case CommandId::update_status:
      return update_status(call);
    case CommandId::app_icon:
      return app_icon(call);
    case CommandId::save_recording:
      return save_recording(call);
    case CommandId::discard_recording:
      return discard_recording(call);
    case CommandId::open_recording_folder:
      return open_recording_folder(call);
    case CommandId::show_main_window:
      return show_main_window(call);
    case CommandId::show_bubble_window:
      return show_bubble_window(call);
    case CommandId::open_settings:
      return open_settings(call);
    case CommandId::take_settings_section:
      return take_settings_section(call);
    case CommandId::take_start_refusal:
      return take_start_refusal(call);
    case CommandId::suspend_toggle_shortcut:
      return suspend_toggle_shortcut(call);
    case CommandId::toggle_shortcut_problem:
      return toggle_shortcut_problem(call);
    case CommandId::set_toggle_shortcut:
      return set_toggle_shortcut(call);
    case CommandId::open_api_key_page:
      return open_api_key_page(call);
    case CommandId::open_cable_page:
      return open_cable_page(call);
    case CommandId::voice_list:
      return voice_list(call);
    case CommandId::play_voice_preview:
      return play_voice_preview(call);
    case CommandId::stop_voice_preview:
      return stop_voice_preview(call);
    case CommandId::set_voice:
      return set_voice(call);
    case CommandId::fit_main:
      return fit_main(call);
    case CommandId::fit_bubble:
      return fit_bubble(call);
    case CommandId::bubble_room:
      return bubble_room(call);
    case CommandId::verify_and_store_api_key:
      return verify_and_store_api_key(call);
    case CommandId::select_api_key:
      return select_api_key(call);
    case CommandId::clear_api_key:
      return clear_api_key(call);
    // An id without a case of its own leaves the switch here and is tried as a setting below. A
    // new command that is not a setting therefore needs a case above, or no body runs for it.
    default:
      break;
  }
  // Every other command is a setting sent to the engine as it is.
  if (builds_engine_command(call.id())) send_setting(call);
}

}  // namespace

// The last resort for a call whose answer is released unanswered, for example by a body that
// returned early or a job that never ran. The icon command resolves to null in that case, and the
// others are rejected with the internal error code.
CallAnswer::~CallAnswer() {
  if (responder_.answered()) return;
  if (id_ == CommandId::app_icon) {
    responder_.resolve("null");
  } else {
    responder_.reject(core::error_code_name(core::ErrorCode::Internal));
  }
}

// The answer is owned by the job itself, so it lives exactly as long as the job does. The lambda
// is mutable because the work receives the answer by non-const reference.
void run_on_blocking_pool(const shell::AppHandle& app, CallAnswer answer, BlockingWork work) {
  // A job the pool drops unrun releases its answer, which then answers as an abnormal end.
  app.spawn_blocking(
      [answer = std::move(answer), work = std::move(work)]() mutable { work(answer); });
}

// Returns false only for an unknown name, and then the invocation has not been moved from, which
// invoke_handler_shim relies on. True means the call was taken over, not that it succeeded.
bool invoke_handler(shell::Invocation&& inv) {
  const auto entry = find_command(inv.command);
  if (!entry) return false;
  // Held by pointer so that ownership can pass into the task while the Call object itself stays at
  // one address.
  auto call = std::make_unique<Call>(*entry, std::move(inv));
  // An AtOnce command runs to its end on the calling thread before this function returns, so its
  // body holds up the caller for as long as it takes.
  if (entry->runs == RunKind::AtOnce) {
    run_command(*call);
    return true;
  }
  // The whole call moves into the task, which prepares it there; a task the runtime drops
  // unrun answers as an abnormal end.
  const shell::AppHandle app = call->app();
  app.spawn([call = std::move(call)]() mutable { run_command(*call); });
  return true;
}

void invoke_handler_shim(shell::Invocation call) {
  // The move only casts to an rvalue reference. After a false result the invocation is still
  // whole, so its responder and command name can be used for the rejection.
  if (invoke_handler(std::move(call))) return;
  call.responder.reject("Command " + call.command + " not found");
}

}  // namespace quorel::desktop
