// The two outside pages, opened in the user's browser.
#include "commands/command_bodies.hpp"
#include "quorel/base/log.hpp"

namespace quorel::desktop {

namespace {

// The log target under which failures to open a page are reported.
constexpr std::string_view kExternalTarget = "quorel_desktop::commands::external::ipc";

// The reason for a failure goes only to the log, and the caller gets the browser_unavailable code.
// The address comes from the two constants, never from the call's arguments.
void open_external_page(Call& call, std::string_view url) {
  if (auto opened = call.app().open_url(url); !opened) {
    base::log::warn(kExternalTarget, "browser not opened: {}", opened.error().message);
    return call.answer().fail(CommandError(CommandError::Kind::BrowserUnavailable));
  }
  call.answer().ok_null();
}

}  // namespace

void open_api_key_page(Call& call) { open_external_page(call, kApiKeyPageUrl); }
void open_cable_page(Call& call) { open_external_page(call, kCablePageUrl); }

}  // namespace quorel::desktop
