// The program as the desktop tests start it: the real start on the system's desktop, with the
// live service's and the REST endpoints and an extra trusted root taken from the environment:
// QUOREL_TEST_LIVE_URL, QUOREL_TEST_VOICES_URL, QUOREL_TEST_INTERACTIONS_URL (each left as the
// service's own when unset) and QUOREL_TEST_ROOT (a DER certificate file). The data folder follows
// XDG_DATA_HOME as in the program. "--automation" lets WebKit's WebDriver drive the pages. The
// cable switches are the program's alone.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "quorel/base/log.hpp"
#include "quorel/desktop/app/app_run.hpp"
#include "quorel/desktop/engine_start.hpp"
#include "system_desktop.hpp"

namespace {

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

quorel::desktop::EngineServices test_engine_services() {
  quorel::desktop::EngineServices s = quorel::desktop::machine_engine_services();
  if (const char* v = variable("QUOREL_TEST_LIVE_URL")) s.endpoints.live_websocket = v;
  if (const char* v = variable("QUOREL_TEST_VOICES_URL")) s.endpoints.voices = v;
  if (const char* v = variable("QUOREL_TEST_INTERACTIONS_URL")) s.endpoints.interactions = v;
  if (const char* v = variable("QUOREL_TEST_ROOT")) {
    std::ifstream in(v, std::ios::binary);
    // Unreadable: an empty root, which fails the engine start as a bad root does.
    s.extra_roots.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorel::desktop;
  std::vector<std::string> args = read_arguments(argc, argv);
  const auto automation = std::find(args.begin(), args.end(), "--automation");
  const bool automated = automation != args.end();
  if (automated) args.erase(automation);
  AppRunOptions options = machine_app_run_options(make_system_desktop(automated), std::move(args));
  options.services.start_engine = [](const quorel::store::Path& data,
                                     std::shared_ptr<quorel::gemini::ModelSlot> slot) {
    return start_engine(data, std::move(slot), test_engine_services());
  };
  const int code = app_run(std::move(options));
  quorel::base::log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
