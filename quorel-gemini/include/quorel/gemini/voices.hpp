#pragma once
// The service's voice list, fetched page by page with the API key, and the key check that fetches
// one page with a candidate key. Also the table by which the REST clients turn a ServiceFailure
// into the ErrorCode the desktop shows.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorel/core/error_code.hpp"
#include "quorel/core/services/live.hpp"
#include "quorel/gemini/config.hpp"
#include "quorel/gemini/http_agent.hpp"
#include "quorel/gemini/key_source.hpp"

namespace quorel::gemini {

// One voice. The optional texts are trimmed and at most 400 Unicode scalar values long.
struct VoiceEntry {
  std::string id;  // as the service wrote it, never blank
  std::optional<std::string> display_name;
  std::optional<std::string> language_code;
  std::optional<std::string> accent;
  std::optional<std::string> gender;
  std::optional<std::string> pitch;
  std::optional<std::string> description;

  friend bool operator==(const VoiceEntry&, const VoiceEntry&) = default;
};

struct VoiceListing {
  std::vector<VoiceEntry> entries;  // pages in order, entries in page order
  bool complete = false;            // no next page remained
};

inline constexpr std::uint32_t kVoiceListMaxPages = 50;
// A new page is not started once this much has passed since the call began.
inline constexpr base::Duration kVoiceListBudget = base::Duration::from_secs(60);
// The most a REST answer's body may hold.
inline constexpr std::size_t kRestMaxBodyBytes = 4u << 20;

// Every call blocks the calling thread (the desktop runs them on the blocking pool) and reads the
// key once at its start.
class VoiceList {
 public:
  virtual ~VoiceList() = default;
  virtual std::expected<std::vector<std::string>, core::ErrorCode> voice_names() = 0;
  virtual std::expected<std::vector<VoiceEntry>, core::ErrorCode> voices() = 0;
  // Fetches the first page only; a next page is no error here.
  virtual std::expected<void, core::ErrorCode> check_access() = 0;
};

class VoiceListClient final : public VoiceList {
 public:
  // The service's addresses and the default time limit of each exchange.
  explicit VoiceListClient(std::shared_ptr<KeySource> key_source);
  VoiceListClient(std::shared_ptr<KeySource> key_source, Endpoints endpoints,
                  const GeminiConfig& config, HttpAgentOptions agent_options = {});

  std::expected<std::vector<std::string>, core::ErrorCode> voice_names() override;
  std::expected<std::vector<VoiceEntry>, core::ErrorCode> voices() override;
  std::expected<void, core::ErrorCode> check_access() override;

  // At most `max_pages` pages; the key check calls it with one.
  std::expected<VoiceListing, core::ErrorCode> list_voices(std::uint32_t max_pages) const;

 private:
  Endpoints endpoints_;
  std::shared_ptr<KeySource> key_source_;
  HttpAgent agent_;
};

// One page's body; none when it is not an object with an array (or no) "voices". The next page's
// token goes to `next_token` (none for an empty one).
std::optional<std::vector<VoiceEntry>> read_voice_page(std::string_view body,
                                                       std::optional<std::string>& next_token);

// The REST clients' table from a failure kind to the code shown to the user.
core::ErrorCode rest_error_code(ServiceFailure failure);

}  // namespace quorel::gemini
