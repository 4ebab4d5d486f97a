// The cable and update commands: thin over the cable set-up and the update service, which own
// their flows and flags.
#include <fmt/format.h>

#include "commands/command_bodies.hpp"
#include "quorel/desktop/cable_setup/service.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/updates/service.hpp"

namespace quorel::desktop {

std::string quoted(std::string_view name) { return fmt::format("\"{}\"", name); }

namespace {

// The calling window's native handle, to own the elevation prompt; none when it cannot be had.
// (Linux's prompt takes no owner: the handle goes as far as the elevation layer.)
cable_setup::OwnerWindow native_window_of(const Call& call) {
  const auto window = call.app().window(call.window());
  if (!window) return std::nullopt;
  cable_setup::OwnerWindow owner;
  const auto asked = window->with_webview([&owner](platform::desktop::WebViewInfo info) {
    if (info.native_window) owner = static_cast<std::intptr_t>(*info.native_window);
  });
  if (!asked) return std::nullopt;
  return owner;
}

}  // namespace

void install_cable(Call& call) {
  auto setup = call.state<CableSetup>("setup");
  if (!setup) return;
  const cable_setup::OwnerWindow owner = native_window_of(call);
  auto shell = call.app().state<Shell>();
  run_on_blocking_pool(call.app(), call.take_answer(), [setup, shell, owner](CallAnswer& answer) {
    const auto installed =
        setup->install(owner, [&shell] { return shell && shell->update_installing->load(); });
    if (!installed) {
      return answer.fail(CommandError::cable(static_cast<std::uint8_t>(installed.error())));
    }
    answer.ok(quoted(cable_setup::presence_name(*installed)));
  });
}

void cable_setup_status(Call& call) {
  auto setup = call.state<CableSetup>("setup");
  if (!setup) return;
  run_on_blocking_pool(call.app(), call.take_answer(), [setup](CallAnswer& answer) {
    const auto status = cable_setup::cable_status(*setup);
    answer.ok(fmt::format(R"({{"shipped":{},"presence":"{}"}})", status.shipped,
                          cable_setup::presence_name(status.presence)));
  });
}

void install_update(Call& call) {
  auto service = call.state<updates::UpdateService>("service");
  if (!service) return;
  const auto started = service->install();
  if (!started) {
    return call.answer().fail(CommandError::update(static_cast<std::uint8_t>(started.error())));
  }
  call.answer().ok_null();
}

void postpone_update(Call& call) {
  auto service = call.state<updates::UpdateService>("service");
  if (!service) return;
  service->postpone();
  call.answer().ok_null();
}

void update_status(Call& call) {
  auto service = call.state<updates::UpdateService>("service");
  if (!service) return;
  call.answer().ok(updates::update_status_json(service->status()));
}

}  // namespace quorel::desktop
