#pragma once
// The voices of the key in use, cached per key, and the player of their spoken samples: the
// bodies of `voice_list`, `play_voice_preview`, `stop_voice_preview` and `set_voice`. Requests
// carry an ordering token, so one overtaken by a newer request of the same page does nothing.
// Every body blocks its thread (the blocking pool); several may run at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/clock.hpp"
#include "quorel/base/json.hpp"
#include "quorel/core/engine/commands.hpp"
#include "quorel/core/engine/snapshot.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/services/audio.hpp"
#include "quorel/gemini/voice_preview.hpp"
#include "quorel/gemini/voices.hpp"
#include "quorel/store/embedded_documents.hpp"

namespace quorel::desktop {

// At most this many sample fetches at once; a waiting one looks again at least this often.
inline constexpr std::size_t kMaxSampleFetches = 3;
inline constexpr base::Duration kSampleFetchRecheck = base::Duration::from_millis(20);
// Playback looks at its stream this often, so a stop is honoured within one step.
inline constexpr base::Duration kPlaybackPoll = base::Duration::from_millis(10);
// Playback must have ended this long after the sound's own length.
inline constexpr base::Duration kPlaybackGrace = base::Duration::from_secs(5);
// Silence appended at 24 kHz before resampling: 150 ms at 48 kHz, so the speech's end is heard.
inline constexpr std::size_t kPreviewTailSamples = 3'600;

// The ordering token of a voice request: `page` names one load of a page, `number` counts its
// requests.
struct VoiceRequest {
  std::uint64_t page = 0;
  std::uint64_t number = 0;

  friend bool operator==(const VoiceRequest&, const VoiceRequest&) = default;
};

// True when `stored` makes `request` outdated: the same page and a number not below it.
constexpr bool outdated_by(const std::optional<VoiceRequest>& stored, VoiceRequest request) {
  return stored && stored->page == request.page && stored->number >= request.number;
}

// The key slot in use with that slot's change counters (changes sent, stores confirmed): the
// stamp under which a voice list is kept.
struct KeyStamp {
  core::KeySlot slot = core::KeySlot::Free;
  std::uint64_t changes = 0;
  std::uint64_t stores = 0;

  friend bool operator==(const KeyStamp&, const KeyStamp&) = default;
};

// What the voice bodies need of the commands' shared state: the engine's snapshot, the key in
// use with its version, and the engine's command channel.
class VoiceHost {
 public:
  virtual ~VoiceHost() = default;
  virtual core::EngineSnapshot snapshot() const = 0;
  virtual KeyStamp active_key_entry() const = 0;
  // False when the engine is gone.
  virtual bool send_command(core::EngineCommand command) const = 0;
};

using SharedVoiceList = std::shared_ptr<const std::vector<gemini::VoiceEntry>>;
// 16-bit mono samples at 24 kHz, as the service gave them.
using PreviewSound = std::shared_ptr<const std::vector<std::int16_t>>;

// Starts a render stream on a playback device (48 kHz mono float).
using StreamFactory =
    std::function<std::expected<std::unique_ptr<core::RenderStream>, core::ErrorCode>(
        std::string_view device_id)>;

// Why a voice command failed: an ErrorCode, or one of the desktop's own codes.
struct VoiceError {
  enum class Kind : std::uint8_t { Code, InvalidArgument, EngineStopped };
  Kind kind = Kind::Code;
  core::ErrorCode code = core::ErrorCode::Internal;  // Code only

  static VoiceError of(core::ErrorCode c) { return {Kind::Code, c}; }
  // "invalid_argument", "engine_stopped" or the code's name.
  std::string_view name() const;
  friend bool operator==(const VoiceError&, const VoiceError&) = default;
};

// The last 32 sounds fetched, first in first out, by voice name and language code.
class PreviewCache {
 public:
  static constexpr std::size_t kCapacity = 32;

  PreviewSound find(std::string_view voice, std::string_view language) const;
  void add(std::string voice, std::string language, PreviewSound sound);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string voice;
    std::string language;
    PreviewSound sound;
  };
  std::deque<Entry> entries_;  // oldest first
};

// The application state object. Copies share its three parts: the list cache, the player and the
// voice-choice record.
class Voices {
 public:
  Voices(std::shared_ptr<gemini::VoiceList> list, std::shared_ptr<gemini::VoicePreview> preview,
         StreamFactory streams, store::VoiceSentences sentences,
         std::shared_ptr<const base::Clock> clock = base::system_clock());

  // The list of the key in use: cached per key slot and version, fetched under the cache's lock
  // (callers queue behind one fetch). A list fetched while the key changed is given, not kept.
  std::expected<SharedVoiceList, core::ErrorCode> cached_voice_list(const VoiceHost& host) const;

  // Records a preview or stop request: 0 when it is outdated, else the new generation.
  std::uint64_t supersede(VoiceRequest request) const;
  // Ends any preview in progress (shutdown, the main window's destroy).
  void advance_generation() const;
  std::uint64_t generation() const;

  // A preview of a listed voice, once `generation` is checked; `on_start` runs once, after the
  // stream opened.
  std::expected<void, core::ErrorCode> play_preview(const VoiceHost& host, std::uint64_t generation,
                                                    std::string_view voice,
                                                    const std::function<void()>& on_start) const;

  // The sound of `voice` speaking `sentence` (in `language`): from the cache, or fetched with at
  // most three fetches at once and one per key. Null when `cancelled` answered true first.
  std::expected<PreviewSound, core::ErrorCode> preview_audio(
      std::string_view voice, std::string_view language, std::string_view sentence,
      const std::function<bool()>& cancelled) const;

  // The voice-choice record of `set_voice`: true when `request` is not outdated, after which
  // `send` ran with the record still locked; its answer is given back in `sent`.
  bool choose(VoiceRequest request, const std::function<bool()>& send, bool& sent) const;

  struct ListCache;
  struct Player;
  struct Choice;

 private:
  std::expected<void, core::ErrorCode> play_preview_on_device(
      const core::EngineSnapshot& snapshot, std::uint64_t generation, std::string_view voice,
      const std::function<void()>& on_start) const;

  std::shared_ptr<ListCache> list_;
  std::shared_ptr<Player> player_;
  std::shared_ptr<Choice> choice_;
};

// The voice as the pages get it: {"name", "displayName", "languageCode", "accent", "gender",
// "pitch", "description"}, absent texts as null.
base::json::OrderedJson voice_dto(const gemini::VoiceEntry& voice);

// Plays `sound` on `stream`: resampled to 48 kHz after 3,600 samples of silence, written as the
// stream takes it, every 10 ms. Ends when it played out (all written, no more than the stream's
// silence lead waiting) or `cancelled` answers true; device_lost when the stream fails or it has
// not played out by its length plus 5 s.
std::expected<void, core::ErrorCode> play_preview_samples(core::RenderStream& stream,
                                                          const std::vector<std::int16_t>& sound,
                                                          const std::function<bool()>& cancelled,
                                                          const base::Clock& clock);

// The command bodies.
std::expected<std::vector<gemini::VoiceEntry>, core::ErrorCode> voice_list_worker(
    const VoiceHost& host, const Voices& voices);
std::expected<void, VoiceError> voice_preview_worker(const VoiceHost& host, const Voices& voices,
                                                     std::uint64_t generation,
                                                     std::string_view voice,
                                                     const std::function<void()>& on_start);
// `voice` none: the user's own voice, reproduced by the service.
std::expected<void, VoiceError> set_voice_worker(const VoiceHost& host, const Voices& voices,
                                                 VoiceRequest request,
                                                 std::optional<std::string_view> voice);

}  // namespace quorel::desktop
