#include "quorel/desktop/cable_setup/elevated.hpp"

#include <thread>
#include <variant>

#include "quorel/base/log.hpp"
#include "quorel/desktop/cable_setup/presence.hpp"
#include "quorel/desktop/cable_setup/service.hpp"
#include "quorel/desktop/cable_setup/unpacked.hpp"

namespace quorel::desktop::cable_setup {
namespace el = platform::elevation;
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

std::string hresult_text(std::uint32_t code) { return fmt::format("HRESULT(0x{:08X})", code); }

}  // namespace

void run_on_own_thread(std::function<void()> body) { std::jthread(std::move(body)).join(); }

CableResult<CablePresence> PackCableInstaller::presence() {
  return probe_presence(*parts_.probe, *parts_.registry);
}

CableResult<void> PackCableInstaller::run_setup(const std::filesystem::path& pack,
                                                OwnerWindow owner) {
  std::optional<UnpackedPackage> unpacked;
  {
    auto bytes = read_checked_pack(pack, *parts_.descriptor);
    if (!bytes) return std::unexpected(bytes.error());
    auto done = unpack_into_locked_folder(*bytes, {parts_.files.get(), parts_.temp_folder});
    if (!done) return std::unexpected(done.error());
    unpacked.emplace(std::move(*done));
  }  // the pack's bytes are released here

  const auto& folder = unpacked->folder().path();
  // The setup program is run from its kept descriptor: the file checked is the file run.
  el::StartRequest request;
  request.program = folder / kSetupProgramName;
  request.arguments = {"-h", "-i", "-H"};
  request.folder = folder;
  request.owner = owner;
  for (const auto& fd : unpacked->files()) {
    auto where = parts_.files->final_path(fd);
    if (where && *where == request.program) request.program_fd = fd.get();
  }

  el::StartResult started = el::StartFailed{};
  parts_.run_thread([&] {
    try {
      started = parts_.elevation->start(request);
      std::visit(Overload{[](const el::Process&) {},
                          [](const el::StartedUnfollowed&) {
                            base::log::warn(kElevatedTarget,
                                            "vb-cable: setup program started but not followed");
                          },
                          [](const el::Declined&) {},
                          [](const el::StartFailed& f) {
                            base::log::warn(kElevatedTarget,
                                            "vb-cable: setup program not started: {}",
                                            hresult_text(f.code));
                          }},
                 started);
    } catch (...) {
      started = el::StartFailed{};
    }
  });

  if (std::holds_alternative<el::Declined>(started)) {
    return std::unexpected(CableSetupError::Declined);  // the folder goes with `unpacked`
  }
  if (std::holds_alternative<el::StartFailed>(started)) {
    return std::unexpected(CableSetupError::Failed);
  }
  if (std::holds_alternative<el::StartedUnfollowed>(started)) {
    unpacked->keep_until_exit();
    return std::unexpected(CableSetupError::Failed);
  }

  const auto ended = parts_.elevation->wait(std::get<el::Process>(started));
  if (std::holds_alternative<el::WaitFailed>(ended)) {
    base::log::warn(kElevatedTarget, "vb-cable: setup program no longer followed");
    unpacked->keep_until_exit();
    return std::unexpected(CableSetupError::Failed);
  }
  if (const auto* exited = std::get_if<el::Exited>(&ended)) {
    if (exited->code != 0) {
      base::log::warn(kServiceTarget, "vb-cable: setup program failed (0x{:x})", exited->code);
      return std::unexpected(CableSetupError::Failed);
    }
    return {};
  }
  base::log::warn(kServiceTarget, "vb-cable: exit code of the setup program unknown");
  return {};
}

}  // namespace quorel::desktop::cable_setup
