/*
 * Serves the voice list, plays voice previews and passes the chosen voice to the engine. A preview
 * first gets a generation from supersede(), then goes through voice_preview_worker(),
 * play_preview() and play_preview_on_device(), which takes the sound from preview_audio() and
 * feeds it to the device. Raising the shared generation counter cancels older previews, which poll
 * it and end without an error. The list cache, sample cache, request order, playback and voice
 * choice each have a mutex of their own, so a slow fetch in one does not block the others' state.
 */
#include <algorithm>

#include "quorel/audio/render.hpp"
#include "quorel/base/text.hpp"
#include "quorel/core/audio/resampler.hpp"
#include "quorel/core/engine/device_streams.hpp"
#include "quorel/desktop/voices.hpp"

namespace quorel::desktop {

using core::ErrorCode;

// key and list are set and cleared together: list was fetched while key was the active entry, and
// is served only while that still holds.
struct Voices::ListCache {
  std::shared_ptr<gemini::VoiceList> service;
  std::mutex mutex;
  std::optional<KeyStamp> key;
  SharedVoiceList list;
};

struct Voices::Player {
  store::VoiceSentences sentences;
  std::shared_ptr<gemini::VoicePreview> preview;
  std::shared_ptr<const base::Clock> clock;
  // Guards the cache, the keys being fetched and their counter; never held across a fetch.
  std::mutex mutex;
  PreviewCache cache;
  // Voice and language of each fetch under way. A pair appears at most once, and the length is
  // held to kMaxSampleFetches.
  std::vector<std::pair<std::string, std::string>> in_flight;
  std::uint32_t fetches_ended = 0;  // what waiting fetches sleep on
  std::condition_variable fetch_ended;
  StreamFactory streams;
  std::mutex request_mutex;
  std::optional<VoiceRequest> request;
  // Read without request_mutex by running previews; a preview is cancelled as soon as this differs
  // from the number it was given.
  std::atomic<std::uint64_t> generation{0};
  // Lets one preview play at a time; guards no data.
  std::mutex playback;
};

// Remembers the newest accepted choice apart from preview requests, so that a preview does not
// outdate a choice or the other way round.
struct Voices::Choice {
  std::mutex mutex;
  std::optional<VoiceRequest> request;
};

namespace {

bool blank(std::string_view name) { return base::trim_white_space(name).empty(); }

// Looks only at the slot in use: a stored free key does not help while the paid one is active.
bool key_stored(const core::EngineSnapshot& snapshot) {
  return snapshot.settings.active_key == core::KeySlot::Paid ? snapshot.api_keys.paid_present
                                                             : snapshot.api_keys.free_present;
}

// Previews cost money: refused with the paid key once its monthly cap is reached and stop at cap
// is on. The daily cap and the free key never refuse one.
bool over_budget(const core::EngineSnapshot& snapshot) {
  const auto& s = snapshot.settings;
  // A missing or zero cap means no limit. Reaching the cap is enough: a cap of 5,000,000 micros
  // refuses at a cost of exactly 5,000,000.
  return s.active_key == core::KeySlot::Paid && s.stop_at_cap && s.monthly_cap_usd_micros &&
         *s.monthly_cap_usd_micros != 0 &&
         snapshot.usage.month.cost_usd_micros >= *s.monthly_cap_usd_micros;
}

std::expected<void, ErrorCode> listed(const SharedVoiceList& list, std::string_view voice) {
  // Exact bytes: a name with a stray blank is another voice.
  const bool found = std::any_of(list->begin(), list->end(),
                                 [&](const gemini::VoiceEntry& e) { return e.id == voice; });
  if (!found) return std::unexpected(ErrorCode::VoiceUnknown);
  return {};
}

}  // namespace

std::string_view VoiceError::name() const {
  switch (kind) {
    case Kind::InvalidArgument:
      return "invalid_argument";
    case Kind::EngineStopped:
      return "engine_stopped";
    case Kind::Code:
      break;
  }
  return core::error_code_name(code);
}

// Null means not cached. The result shares ownership of the samples, so a sound being played
// survives its entry being dropped by add().
PreviewSound PreviewCache::find(std::string_view voice, std::string_view language) const {
  for (const auto& e : entries_) {
    if (e.voice == voice && e.language == language) return e.sound;
  }
  return nullptr;
}

void PreviewCache::add(std::string voice, std::string language, PreviewSound sound) {
  // Drops the entry added longest ago, however recently it was used. Duplicates are not looked for
  // here; preview_audio() prevents them by fetching a given voice and language once at a time.
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back({std::move(voice), std::move(language), std::move(sound)});
}

Voices::Voices(std::shared_ptr<gemini::VoiceList> list,
               std::shared_ptr<gemini::VoicePreview> preview, StreamFactory streams,
               store::VoiceSentences sentences, std::shared_ptr<const base::Clock> clock)
    : list_(std::make_shared<ListCache>()),
      player_(std::make_shared<Player>()),
      choice_(std::make_shared<Choice>()) {
  list_->service = std::move(list);
  player_->sentences = std::move(sentences);
  player_->preview = std::move(preview);
  player_->clock = std::move(clock);
  player_->streams = std::move(streams);
}

std::expected<SharedVoiceList, ErrorCode> Voices::cached_voice_list(const VoiceHost& host) const {
  // Comes before the cache, so a list fetched earlier is not handed out once the key is gone.
  if (!key_stored(host.snapshot())) return std::unexpected(ErrorCode::ApiKeyMissing);
  // Held across the fetch: concurrent callers wait and then find the list cached.
  std::lock_guard lock(list_->mutex);
  // Read before the fetch and compared again after it. If the key changed meanwhile, this caller
  // still gets the list, but it is not cached under either key.
  const KeyStamp before = host.active_key_entry();
  if (list_->list && list_->key == before) return list_->list;
  auto fetched = list_->service->voices();
  // A failed fetch leaves the older cache entry untouched. Its stamp still guards it: it is served
  // again only if that key becomes the active one again.
  if (!fetched) return std::unexpected(fetched.error());
  auto list = std::make_shared<const std::vector<gemini::VoiceEntry>>(std::move(*fetched));
  if (host.active_key_entry() == before) {
    list_->key = before;
    list_->list = list;
  } else {
    // Fetched with a key that is no longer the one in use.
    list_->key.reset();
    list_->list.reset();
  }
  return list;
}

// Returns the new generation, or 0 for a request that a later one has overtaken. fetch_add gives
// the old value, so a counter at 4 becomes 5 and 5 is returned; the first number given out is 1.
// The lock keeps the order of requests and of generations the same.
std::uint64_t Voices::supersede(VoiceRequest request) const {
  std::lock_guard lock(player_->request_mutex);
  if (outdated_by(player_->request, request)) return 0;
  player_->request = request;
  return player_->generation.fetch_add(1) + 1;
}

// Cancels whatever preview is running or waiting without starting another; the recorded request
// stays as it was.
void Voices::advance_generation() const { player_->generation.fetch_add(1); }

std::uint64_t Voices::generation() const { return player_->generation.load(); }

bool Voices::choose(VoiceRequest request, const std::function<bool()>& send, bool& sent) const {
  std::lock_guard lock(choice_->mutex);
  if (outdated_by(choice_->request, request)) return false;
  // Stays recorded even when the engine is gone.
  choice_->request = request;
  // Sent with the mutex held, so commands reach the engine in the order in which their requests
  // were accepted. An outdated request returns before this and leaves sent unchanged.
  sent = send();
  return true;
}

std::expected<void, ErrorCode> Voices::play_preview(const VoiceHost& host, std::uint64_t generation,
                                                    std::string_view voice,
                                                    const std::function<void()>& on_start) const {
  // Being overtaken is not an error: the preview ends quietly, here before any network use.
  if (generation != player_->generation.load()) return {};
  auto list = cached_voice_list(host);
  if (!list) return std::unexpected(list.error());
  if (auto found = listed(*list, voice); !found) return found;
  // The snapshot is taken after the list fetch, which may have been slow, so budget, device and
  // language reflect the current settings.
  return play_preview_on_device(host.snapshot(), generation, voice, on_start);
}

std::expected<void, ErrorCode> Voices::play_preview_on_device(
    const core::EngineSnapshot& snapshot, std::uint64_t generation, std::string_view voice,
    const std::function<void()>& on_start) const {
  if (over_budget(snapshot)) return std::unexpected(ErrorCode::BudgetReached);
  // Never the cable's playback end: the other party would hear the sample.
  std::optional<std::string> cable;
  if (snapshot.devices.virtual_mic) cable = snapshot.devices.virtual_mic->render_device_id;
  const auto device =
      core::choose_device(snapshot.devices.render, snapshot.settings.headphones, cable);
  if (!device) return std::unexpected(ErrorCode::DeviceNotFound);

  std::optional<std::string_view> theirs;
  if (snapshot.settings.languages) theirs = snapshot.settings.languages->theirs;
  const auto chosen = store::sentence_for_language(player_->sentences, theirs);

  const auto cancelled = [this, generation] { return player_->generation.load() != generation; };
  auto sound = preview_audio(voice, chosen.code, chosen.sentence, cancelled);
  if (!sound) return std::unexpected(sound.error());
  // A null sound is preview_audio()'s way of saying that the request was cancelled.
  if (!*sound) return {};

  std::lock_guard playing(player_->playback);
  // Asked again because fetching and waiting for the playback lock take time. A newer request
  // cancels the preview that holds the lock, so that one stops and lets the newer one through.
  if (cancelled()) return {};
  auto stream = player_->streams(*device);
  if (!stream) return std::unexpected(stream.error());
  // Called only once the stream is open, so a preview that was cancelled or found no device never
  // reports a start.
  if (on_start) on_start();
  auto played = play_preview_samples(**stream, **sound, cancelled, *player_->clock);
  stream->reset();  // closed before the next preview may play
  return played;
}

std::expected<PreviewSound, ErrorCode> Voices::preview_audio(
    std::string_view voice, std::string_view language, std::string_view sentence,
    const std::function<bool()>& cancelled) const {
  Player& p = *player_;
  const auto same_key = [&](const std::pair<std::string, std::string>& k) {
    return k.first == voice && k.second == language;
  };
  std::unique_lock lock(p.mutex);
  // Each turn asks again from the start, as the lock is given up while waiting: the request may be
  // cancelled, the sound may be cached by now, or a slot may be free. Only a caller that finds no
  // fetch for its pair and a free slot leaves the loop to fetch.
  for (;;) {
    if (cancelled()) return nullptr;
    if (auto cached = p.cache.find(voice, language)) return cached;
    const bool fetching = std::any_of(p.in_flight.begin(), p.in_flight.end(), same_key);
    if (!fetching && p.in_flight.size() < kMaxSampleFetches) break;
    const std::uint32_t seen = p.fetches_ended;
    // The time limit is needed because raising the generation does not signal fetch_ended; without
    // it a cancelled waiter would sleep until some fetch ended. The counter is only compared for
    // inequality, so its wrapping round does no harm.
    p.clock->wait_until(lock, p.fetch_ended, p.clock->elapsed() + kSampleFetchRecheck,
                        [&] { return p.fetches_ended != seen; });
  }
  // Entered under the same lock as the check above, so two callers cannot both decide to fetch the
  // same pair.
  p.in_flight.emplace_back(voice, language);
  lock.unlock();

  auto fetched = p.preview->preview_voice(voice, sentence);

  lock.lock();
  PreviewSound sound;
  if (fetched) {
    // Cached before the fetch is ended, so a waiter for the same key finds it. A sound fetched
    // for a cancelled request is kept too: the next preview of it starts at once.
    sound = std::make_shared<const std::vector<std::int16_t>>(std::move(*fetched));
    p.cache.add(std::string(voice), std::string(language), sound);
  }
  std::erase_if(p.in_flight, same_key);
  ++p.fetches_ended;
  lock.unlock();
  // Wakes all waiters, since one may want this sound and another only the free slot. After a
  // failed fetch nothing is cached, so a waiter for the same pair can try it itself.
  p.fetch_ended.notify_all();

  if (!fetched) {
    // An error of a cancelled request is dropped, as nobody waits for that preview any more.
    if (cancelled()) return nullptr;
    return std::unexpected(fetched.error());
  }
  return sound;
}

std::expected<void, ErrorCode> play_preview_samples(core::RenderStream& stream,
                                                    const std::vector<std::int16_t>& sound,
                                                    const std::function<bool()>& cancelled,
                                                    const base::Clock& clock) {
  std::vector<float> input(sound.size() + kPreviewTailSamples, 0.0f);
  // Scales 16-bit samples to floats from -1 up to just below 1: -32768 becomes -1.0 and 16384
  // becomes 0.5. The extra kPreviewTailSamples at the end stay zero.
  for (std::size_t i = 0; i < sound.size(); ++i) input[i] = sound[i] * (1.0f / 32768.0f);
  core::Resampler resampler;
  std::vector<float> output(input.size() * core::Resampler::kOutputsPerInput);
  // The buffer is sized for the most the resampler can give, then cut to the count it really
  // produced, so no unwritten samples are played.
  output.resize(resampler.process(input, output));

  // Multiplying before dividing keeps fractions of a second: 24,000 samples at 48 kHz give
  // 500,000,000 ns.
  const auto length = base::Duration::from_nanos(output.size() * 1'000'000'000ull / 48'000);
  const base::Instant deadline = clock.elapsed() + length + kPlaybackGrace;
  std::size_t written = 0;
  for (;;) {
    if (cancelled()) return {};
    if (core::stream_failed(stream.status().code)) return std::unexpected(ErrorCode::DeviceLost);
    // A device that stops taking samples without reporting a failure would keep this loop going
    // for ever; past the sound's length plus the grace time it counts as lost.
    if (clock.elapsed() >= deadline) return std::unexpected(ErrorCode::DeviceLost);
    // The stream may take fewer samples than offered, so written marks where the next turn goes
    // on.
    written += stream.write(std::span(output).subspan(written));
    // A render stream keeps its 10 ms lead of silence queued while its ring is dry, so a sound
    // that played out leaves no more than that waiting.
    if (written == output.size() && stream.queued().queued <= audio::kRenderLeadFrames) return {};
    clock.sleep_for(kPlaybackPoll);
  }
}

base::json::OrderedJson voice_dto(const gemini::VoiceEntry& voice) {
  using base::json::OrderedJson;
  const auto text = [](const std::optional<std::string>& t) -> OrderedJson {
    return t ? OrderedJson(*t) : OrderedJson(nullptr);
  };
  OrderedJson out = OrderedJson::object();
  // "name" carries the id, the value that listed() compares and that a preview or choice must send
  // back, not the display name.
  out["name"] = voice.id;
  out["displayName"] = text(voice.display_name);
  out["languageCode"] = text(voice.language_code);
  out["accent"] = text(voice.accent);
  out["gender"] = text(voice.gender);
  out["pitch"] = text(voice.pitch);
  out["description"] = text(voice.description);
  return out;
}

std::expected<std::vector<gemini::VoiceEntry>, ErrorCode> voice_list_worker(const VoiceHost& host,
                                                                            const Voices& voices) {
  auto list = voices.cached_voice_list(host);
  if (!list) return std::unexpected(list.error());
  // Returns a copy, since the cached list is shared and const.
  return **list;
}

std::expected<void, VoiceError> voice_preview_worker(const VoiceHost& host, const Voices& voices,
                                                     std::uint64_t generation,
                                                     std::string_view voice,
                                                     const std::function<void()>& on_start) {
  // Refused before the list is fetched, so a blank name costs no network request.
  if (blank(voice)) return std::unexpected(VoiceError{VoiceError::Kind::InvalidArgument});
  auto played = voices.play_preview(host, generation, voice, on_start);
  if (!played) return std::unexpected(VoiceError::of(played.error()));
  return {};
}

std::expected<void, VoiceError> set_voice_worker(const VoiceHost& host, const Voices& voices,
                                                 VoiceRequest request,
                                                 std::optional<std::string_view> voice) {
  // No voice at all is a valid choice: it skips the list check and sends the command with its
  // voice left unset.
  if (voice) {
    if (blank(*voice)) return std::unexpected(VoiceError{VoiceError::Kind::InvalidArgument});
    auto list = voices.cached_voice_list(host);
    if (!list) return std::unexpected(VoiceError::of(list.error()));
    if (auto found = listed(*list, *voice); !found) {
      return std::unexpected(VoiceError::of(found.error()));
    }
  }
  bool sent = false;
  // Reached only after the voice has been checked, so a refused name is not recorded as the latest
  // request and cannot outdate an earlier valid one.
  const bool accepted = voices.choose(
      request,
      [&] {
        core::EngineCommand::SetVoice command;
        if (voice) command.voice = std::string(*voice);
        return host.send_command(core::EngineCommand{command});
      },
      sent);
  // An overtaken request counts as a success although nothing was sent, since a later choice
  // stands. Only an accepted one that could not be sent reports the engine as stopped.
  if (accepted && !sent) return std::unexpected(VoiceError{VoiceError::Kind::EngineStopped});
  return {};
}

}  // namespace quorel::desktop
