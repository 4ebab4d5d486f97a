/*
 * Looks up, downloads and starts an update in steps taken in order: check() fetches the manifest
 * and turns a newer version into a PluginUpdate, download() returns the installer's bytes, and
 * install() writes them out and launches them. Both fetches go through get(), and both later steps
 * put the bytes through the same platform and signature checks. The update shares parts_ with its
 * source, so one set of settings, target and hooks serves the whole path. Failures come back as
 * UpdateError values.
 */
#include "quorel/desktop/updates/plugin_source.hpp"

#include <variant>

#include "quorel/base/log.hpp"
#include "quorel/desktop/cable_setup/unpacked.hpp"

namespace quorel::desktop::updates {
namespace fs = std::filesystem;
namespace sf = platform::secure_files;
namespace el = platform::elevation;
namespace {

// 304 is left out because it names no new address; get() treats it like any other answer that is
// not 200.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect's target: an absolute HTTPS address, or a path on the same server.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
  if (location.starts_with("https://")) return location;
  // "//host/path" begins with a slash but names another server, so it is refused before the
  // same-server case below.
  if (!location.starts_with("/") || location.starts_with("//")) return std::nullopt;
  // The search starts past the scheme, at index 8, so it finds the slash that ends the host. A
  // from of the scheme plus "host/x/y" and a location of "/z" give the scheme plus "host/z".
  // Without a path, find returns npos and substr keeps the whole address.
  const auto host_end = from.find('/', std::string_view("https://").size());
  return from.substr(0, host_end) + location;
}

// A GET that follows up to five HTTPS redirects; the answer's head, or why there is none.
std::expected<gemini::HttpResponse, UpdateError> get(const gemini::HttpAgent& agent,
                                                     std::string url) {
  // The first request is hop 0, so a limit of five redirects allows six requests; a redirect in
  // the sixth answer ends as Unreachable.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    gemini::HttpRequest request;
    request.url = url;
    auto response = agent.send(std::move(request));
    if (!response) return std::unexpected(UpdateError::Unreachable);
    if (!is_redirect(response->status())) {
      if (response->status() != 200) return std::unexpected(UpdateError::Unreachable);
      return std::move(*response);
    }
    const auto location = response->header("Location");
    const auto next = location ? redirect_target(url, *location) : std::nullopt;
    if (!next) return std::unexpected(UpdateError::Unreachable);
    // A relative target in the next answer is resolved against this address, not against the first
    // one.
    url = *next;
  }
  return std::unexpected(UpdateError::Unreachable);  // too many redirects
}

// For a manifest the split decides the next lookup: scheduler_pass() waits kUnreachableInterval
// after Unreachable, but kCheckInterval after Failed.
UpdateError body_error(const gemini::BodyError& e) {
  return e.kind == gemini::BodyError::Kind::TooLarge ? UpdateError::Failed
                                                     : UpdateError::Unreachable;
}

std::span<const std::uint8_t> span_of(const std::vector<std::uint8_t>& v) {
  return {v.data(), v.size()};
}

// The signature check and its rule for the signed version.
std::expected<void, UpdateError> check_signature(const UpdaterSettings& settings,
                                                 const updater::Manifest& manifest,
                                                 std::span<const std::uint8_t> bytes) {
  const auto key = updater::parse_public_key_setting(settings.pubkey);
  // A key setting that does not parse refuses the installer; the check is not skipped for want of
  // a key.
  if (!key) return std::unexpected(UpdateError::Untrusted);
  // With this setting the manifest's version is handed to the verification along with the bytes;
  // otherwise the bytes are verified alone.
  if (settings.require_signed_version) {
    if (!updater::verify_installer(*key, manifest.signature, manifest.version, bytes)) {
      return std::unexpected(UpdateError::Untrusted);
    }
    return {};
  }
  const auto sig = updater::parse_signature_setting(manifest.signature);
  if (!sig || !updater::verify(*key, *sig, bytes)) return std::unexpected(UpdateError::Untrusted);
  return {};
}

}  // namespace

gemini::HttpAgent configure_update_client(const gemini::HttpAgent& agent) {
  return agent.with_connect_timeout(kConnectTimeout).with_read_timeout(kReadTimeout);
}

std::expected<std::shared_ptr<OfferedUpdate>, UpdateError> PluginUpdateSource::check() {
  auto installer_started = std::make_shared<std::atomic<bool>>(false);
  if (!parts_->settings.endpoint.starts_with("https://")) {
    return std::unexpected(UpdateError::Failed);
  }
  auto response = get(configure_update_client(parts_->agent), parts_->settings.endpoint);
  if (!response) return std::unexpected(response.error());
  auto body = response->read_body(updater::kManifestMaxBytes);
  if (!body) return std::unexpected(body_error(body.error()));
  auto manifest = updater::parse_manifest(*body, parts_->target);
  if (!manifest) return std::unexpected(UpdateError::Failed);
  // A null pointer returned as a success means that there is nothing newer, which check_step()
  // tells apart from a failed lookup.
  if (!updater::is_newer(manifest->version, parts_->current_version)) {
    return std::shared_ptr<OfferedUpdate>();
  }
  return std::make_shared<PluginUpdate>(parts_, std::move(*manifest), std::move(installer_started));
}

std::expected<std::vector<std::uint8_t>, UpdateError> PluginUpdate::download(
    const Progress& progress) {
  auto response =
      get(configure_update_client(parts_->agent).with_timeout(kDownloadTimeout), manifest_.url);
  if (!response) return std::unexpected(response.error());
  const auto total = response->content_length();
  std::vector<std::uint8_t> bytes;
  std::uint64_t received = 0;
  auto read = response->read_body_pieces(kInstallerMaxBytes, [&](std::string_view piece) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    // Saturates at UINT64_MAX instead of wrapping, so the reported count never falls back.
    received = received > UINT64_MAX - piece.size() ? UINT64_MAX : received + piece.size();
    if (progress) progress(received, total);
  });
  if (!read) return std::unexpected(body_error(read.error()));
  // Bytes that do not suit the target end as Failed here, before the signature is looked at. In
  // install() the same mismatch is Untrusted, since these bytes had already passed once.
  if (!updater::is_executable_for(span_of(bytes), parts_->target)) {
    return std::unexpected(UpdateError::Failed);
  }
  if (auto ok = check_signature(parts_->settings, manifest_, span_of(bytes)); !ok) {
    return std::unexpected(ok.error());
  }
  return bytes;
}

// Called by install() once its checks have passed and before the launcher runs. Both hooks are
// optional and run in this order. Nothing undoes them if the start then fails, which is why
// install() asks for a restart in that case.
void PluginUpdate::before_update_exit() {
  installer_started_->store(true);
  if (parts_->before_install) parts_->before_install();
  if (parts_->release_before_exit) parts_->release_before_exit();
}

std::expected<void, UpdateError> PluginUpdate::install(std::vector<std::uint8_t> bytes) {
  // Written into a locked folder and kept open read-only, then checked again over what reads
  // back: nothing another program swaps in after the check is ever started.
  sf::SecureFiles& files = *parts_->files;
  auto temp = files.resolve(parts_->temp_folder);
  if (!temp) return std::unexpected(UpdateError::Failed);
  auto folder = cable_setup::LockedFolder::create(
      files, cable_setup::locked_folder_path(*temp, "quorel-update-"));
  if (!folder) return std::unexpected(UpdateError::Failed);
  const std::string name = "quorel-" + manifest_.version + "-installer";
  sf::Fd kept;
  {
    auto file = files.create_file(folder->handle(), name);
    if (!file || !files.write_all(*file, span_of(bytes)))
      return std::unexpected(UpdateError::Failed);
    // Gives up this copy of the installer before read_all() brings a second one into memory.
    bytes.clear();
    bytes.shrink_to_fit();
    // The writing handle is closed first, so that from here on this function holds the file only
    // through the read-only one.
    file->reset();
    auto reopened = files.open_read(folder->handle(), name);
    if (!reopened || !files.set_stage(folder->handle(), sf::Stage::Sealed)) {
      return std::unexpected(UpdateError::Failed);
    }
    kept = std::move(*reopened);
  }
  auto written = files.read_all(kept);
  auto where = files.final_path(kept);
  if (!written || !where) return std::unexpected(UpdateError::Failed);
  // The path is asked of the open handle, so the comparison ties the file being checked to the
  // path named in the start request below.
  if (*where != folder->path() / name ||
      !updater::is_executable_for(span_of(*written), parts_->target) ||
      !check_signature(parts_->settings, manifest_, span_of(*written))) {
    return std::unexpected(UpdateError::Untrusted);
  }
  written->clear();

  before_update_exit();
  el::StartRequest request;
  request.program_fd = kept.get();
  request.program = folder->path() / name;
  request.folder = folder->path();
  const auto started = parts_->launcher->start(request);
  if (!std::holds_alternative<el::Process>(started)) {
    base::log::error(kPluginTarget, "updates: installer not started, restarting");
    if (parts_->restart) parts_->restart();
    return std::unexpected(UpdateError::Failed);
  }
  // The installer runs on its own now; its folder stays for it.
  kept.release();
  folder->keep_until_exit();
  // If the hook is empty or returns, this counts as a success and the service's stage stays at
  // Installing.
  if (parts_->exit_process) parts_->exit_process();
  return {};
}

}  // namespace quorel::desktop::updates
