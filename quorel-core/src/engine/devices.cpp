// Devices, streams and application volume: the engine's copy of the endpoint and application
// lists, the devices each direction uses, its streams, and the listened application's volume.

#include <algorithm>

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

namespace {

using namespace base::literals;

// The result points into the given vector and must not outlive a change to it.
const DeviceInfo* find_device(const std::vector<DeviceInfo>& devices,
                              const std::optional<std::string>& id) {
  if (!id) return nullptr;
  const auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const DeviceInfo& d) { return d.id == *id; });
  return it == devices.end() ? nullptr : &*it;
}

std::optional<DeviceChoice> choice_of(const std::vector<DeviceInfo>& devices,
                                      const std::optional<std::string>& id) {
  const DeviceInfo* d = find_device(devices, id);
  // An id that has left the list gives no choice, so the snapshot does not show a device that is
  // gone.
  if (!d) return std::nullopt;
  return DeviceChoice{d->id, d->name};
}

// The lists as the audio layer reports them, without the engine's own bookkeeping.
bool same_inventory(const DeviceLists& a, const DeviceLists& b) {
  // The refresh time, the last error and the chosen devices are left out; the time alone would
  // make each refresh look like a change.
  return a.capture == b.capture && a.render == b.render && a.apps == b.apps &&
         a.virtual_mic == b.virtual_mic && a.app_capture_supported == b.app_capture_supported;
}

}  // namespace

void Engine::install_change_listeners() {
  // Called on the audio layer's watcher threads: it only sets the flag the next tick takes.
  auto flag = devices_changed_;
  // The listener captures the flag, not the engine, and both audio services share this one
  // listener.
  auto listener = std::make_shared<const std::function<void()>>([flag] { flag->store(true); });
  config_.audio_devices->set_change_listener(listener);
  config_.app_audio->set_change_listener(listener);
}

bool Engine::direction_has_stream(Direction d) const {
  const DirectionStreams& st = block(d).streams;
  // One running stream is enough here, unlike devices_incomplete, which asks for each stream the
  // direction needs.
  return st.capture || st.render;
}

// ---- what the directions need -----------------------------------------------------------------

Engine::VoiceTarget Engine::voice_target(const Assembly& assembly) const {
  // Works out where the outbound voice should go from the assembly and the current lists, without
  // opening anything. The missing field is the code open_streams reports when render_id is empty.
  VoiceTarget t;
  if (!assembly.voice) return t;
  const DeviceLists& lists = snapshot_.devices;
  const std::optional<std::string> cable =
      lists.virtual_mic ? std::optional<std::string>(lists.virtual_mic->render_device_id)
                        : std::nullopt;
  const VoiceOutput& out = assembly.voice->output;
  switch (out.kind) {
    case VoiceOutput::Kind::Memory:
      t.kind = VoiceTarget::Kind::Memory;
      return t;
    case VoiceOutput::Kind::Cable:
      t.kind = VoiceTarget::Kind::Render;
      // Empty when no virtual microphone was found, which then shows as VirtualMicMissing and not
      // as a general device error.
      t.render_id = cable;
      t.missing = ErrorCode::VirtualMicMissing;
      return t;
    case VoiceOutput::Kind::DefaultDevice:
    case VoiceOutput::Kind::Device:
      t.kind = VoiceTarget::Kind::Render;
      // In speak mode the user may send the translation to the cable's end by its id.
      t.render_id = mode() == EngineMode::Speak
                        ? choose_device_allowing_excluded(lists.render, out.device_id, cable)
                        : choose_device(lists.render, out.device_id, cable);
      return t;
  }
  return t;
}

bool Engine::voice_output_resolves_to_cable(const Assembly& assembly) const {
  const auto& mic = snapshot_.devices.virtual_mic;
  const VoiceTarget t = voice_target(assembly);
  // The microphone is tested first because its id is read right after, and because without one
  // there is no cable to resolve to.
  return mic && t.render_id == mic->render_device_id;
}

// Tells whether a refresh still has something to do: volumes to give back, or a stream that is
// needed but not running.
bool Engine::devices_incomplete() const {
  if (!app_volume_.settled()) return true;
  switch (voice_target(assembly_).kind) {
    case VoiceTarget::Kind::None:
      break;
    case VoiceTarget::Kind::Memory:
      // Voice kept in memory needs no render stream, so capture alone completes it.
      if (!outbound_.streams.capture) return true;
      break;
    case VoiceTarget::Kind::Render:
      if (!outbound_.streams.capture || !outbound_.streams.render) return true;
      break;
  }
  // Listening needs an application chosen, and then both its capture and its playback.
  const bool listens = assembly_.listen && assembly_.listen->app;
  return listens && (!inbound_.streams.capture || !inbound_.streams.render);
}

// ---- refresh --------------------------------------------------------------------------------

void Engine::refresh_devices() {
  // Starting from the current lists means that a query that fails keeps its previous result while
  // the others are renewed.
  DeviceLists next = snapshot_.devices;
  std::optional<ErrorCode> failure;
  const auto note = [&failure](ErrorCode code) {
    // Only the first failure of a refresh is kept, in the order capture, render, virtual
    // microphone, applications.
    if (!failure) failure = code;
  };
  if (auto capture = config_.audio_devices->list_devices(DeviceFlow::Capture)) {
    next.capture = std::move(*capture);
  } else {
    note(capture.error());
  }
  if (auto render = config_.audio_devices->list_devices(DeviceFlow::Render)) {
    next.render = std::move(*render);
  } else {
    note(render.error());
  }
  if (auto mic = config_.virtual_mic->probe()) {
    next.virtual_mic = std::move(*mic);
  } else {
    note(mic.error());
  }
  next.app_capture_supported = config_.app_audio->app_capture_supported();
  if (!next.app_capture_supported) {
    // Old entries are dropped here, since none of them could be captured.
    next.apps.clear();
  } else if (auto apps = config_.app_audio->list_apps()) {
    next.apps = std::move(*apps);
  } else {
    note(apps.error());
  }

  // The same failure again is not reported again.
  DeviceLists& lists = snapshot_.devices;
  if (failure && to_byte(*failure) != lists.last_list_error) {
    queue_error(std::nullopt, *failure);
  }
  // A refresh without failures resets this, so the same failure is reported again if it returns
  // later.
  next.last_list_error = failure ? to_byte(*failure) : kNoError;
  next.last_refresh_at = now_;
  // Compared before the move below, which replaces the old lists.
  const bool changed = !same_inventory(next, lists);
  lists = std::move(next);
  if (changed) {
    mark_dirty();
    queue_event(EngineEvent::DevicesChanged{});
    // The assembly is brought up to date before the stream targets below are derived from it.
    refresh_assembly();
  }

  const Settings& s = settings();
  // The microphone has no excluded device, while the headphones exclude the cable so that what is
  // listened to does not end up in the virtual microphone.
  const std::optional<std::string> microphone = choose_device(lists.capture, s.microphone, std::nullopt);
  const std::optional<std::string> cable =
      lists.virtual_mic ? std::optional<std::string>(lists.virtual_mic->render_device_id)
                        : std::nullopt;
  const std::optional<std::string> headphones = choose_device(lists.render, s.headphones, cable);
  const std::optional<CaptureSource> mic_source =
      microphone ? std::optional<CaptureSource>({CaptureSource::Kind::Microphone, *microphone})
                 : std::nullopt;

  const VoiceTarget voice = voice_target(assembly_);
  // Runs on every refresh, changed lists or not. Streams already open on the wanted devices are
  // kept, so this also serves to retry the ones that failed.
  switch (voice.kind) {
    case VoiceTarget::Kind::None:
      release_streams(Direction::Outbound);
      break;
    case VoiceTarget::Kind::Memory:
      open_capture_only(Direction::Outbound, mic_source);
      break;
    case VoiceTarget::Kind::Render:
      open_streams(Direction::Outbound, mic_source, voice.render_id, voice.missing);
      break;
  }

  const std::optional<std::string> listened = assembly_.listen ? assembly_.listen->app : std::nullopt;
  // Only judged where application capture is supported; elsewhere the list is empty and would make
  // every application look missing.
  const bool missing = listened && lists.app_capture_supported &&
                       std::none_of(lists.apps.begin(), lists.apps.end(),
                                    [&](const AppEntry& a) { return a.id == *listened; });
  if (missing != inbound_.status.app_missing) {
    inbound_.status.app_missing = missing;
    inbound_.changed = true;
  }
  if (listened) {
    // Tried even when the application is marked missing; the open itself decides and reports.
    open_streams(Direction::Inbound, CaptureSource{CaptureSource::Kind::Application, *listened},
                 headphones, ErrorCode::DeviceNotFound);
  } else {
    release_streams(Direction::Inbound);
  }

  ChosenDevices chosen;
  // The microphone and the headphones are shown only while a direction uses them. The voice output
  // needs no such test, as its id is empty when nothing is rendered.
  if (voice.kind != VoiceTarget::Kind::None) chosen.microphone = choice_of(lists.capture, microphone);
  chosen.voice_output = choice_of(lists.render, voice.render_id);
  if (listened) chosen.headphones = choice_of(lists.render, headphones);
  if (chosen != lists.chosen) {
    lists.chosen = std::move(chosen);
    mark_dirty();
  }

  // Applications that had no session earlier may have one now, so their saved levels are tried
  // again here.
  if (!app_volume_.settled()) {
    if (auto code = app_volume_.restore_leftovers(app_volume_services())) {
      queue_error(std::nullopt, *code);
    }
  }
}

// ---- streams --------------------------------------------------------------------------------

void Engine::report_stream_code(Direction d, ErrorCode code) {
  DirectionBlock& b = block(d);
  // Any code becomes the last error, but only device codes set device_error, which
  // clear_device_problem takes back once the streams run.
  if (is_device_code(to_byte(code))) b.device_error = code;
  b.status.last_error = to_byte(code);
  b.changed = true;
  queue_error(d, code);
}

// Both streams run: the device problem the status showed is over.
void Engine::clear_device_problem(Direction d) {
  DirectionBlock& b = block(d);
  b.device_error.reset();
  // An error of another kind stays visible, since running streams say nothing about it.
  if (is_device_code(b.status.last_error)) {
    b.status.last_error = kNoError;
    b.changed = true;
  }
}

// Opens the capture stream the source needs unless it runs already; true when it runs.
bool Engine::open_capture(Direction d, const std::optional<CaptureSource>& source) {
  DirectionStreams& st = block(d).streams;
  // The same source keeps its stream without a gap. A different one closes the old stream before
  // the new one is opened.
  if (st.capture && st.capture_source == source) return true;
  st.capture.reset();
  st.capture_source.reset();
  std::optional<ErrorCode> code;
  if (!source) {
    // No device to open: not reported over a failed open that is still shown.
    if (st.capture_error == kNoError || st.capture_failed) code = ErrorCode::DeviceNotFound;
  } else {
    // Without an application audio service the request fails like any other open and takes the
    // same path for reporting.
    AudioResult<std::unique_ptr<CaptureStream>> opened =
        source->kind == CaptureSource::Kind::Application
            ? (config_.app_audio ? config_.app_audio->open_app_capture(source->id)
                                 : std::unexpected(ErrorCode::AppCaptureUnsupported))
            : config_.audio_devices->open_capture(source->id);
    if (opened) {
      st.capture = std::move(*opened);
      st.capture_source = source;
      // Clearing the code here lets a later failure of this stream be reported even if it is the
      // same as the one before.
      st.capture_error = kNoError;
      st.capture_failed = false;
      return true;
    }
    code = opened.error();
  }
  // Retries on each refresh fail with the same code, which is told only once; a different code is
  // told at once.
  if (code && to_byte(*code) != st.capture_error) {
    st.capture_error = to_byte(*code);
    st.capture_failed = false;
    report_stream_code(d, *code);
  }
  return false;
}

void Engine::open_streams(Direction d, const std::optional<CaptureSource>& source,
                          const std::optional<std::string>& render_id, ErrorCode missing_render) {
  // The result is not needed here: the render side is opened even if capture failed, so each side
  // recovers and reports on its own.
  open_capture(d, source);
  DirectionStreams& st = block(d).streams;
  // A render stream is kept only while the wanted id is the one it was opened with; otherwise it
  // is closed before the new one is opened.
  if (!(st.render && st.render_id == render_id)) {
    st.render.reset();
    st.render_id.reset();
    std::optional<ErrorCode> code;
    if (render_id) {
      if (auto opened = config_.audio_devices->open_render(*render_id)) {
        st.render = std::move(*opened);
        st.render_id = render_id;
        st.render_error = kNoError;
        st.render_failed = false;
        // Must follow the assignment to st.render, which it writes to.
        prime_render(d);
      } else {
        code = opened.error();
      }
    } else if (st.render_error == kNoError || st.render_failed) {
      // The caller chooses this code, so a missing cable and a missing ordinary device read
      // differently in the status.
      code = missing_render;
    }
    if (code && to_byte(*code) != st.render_error) {
      st.render_error = to_byte(*code);
      st.render_failed = false;
      report_stream_code(d, *code);
    }
  }
  // One running side is not enough, as the shown problem may belong to the other.
  if (st.capture && st.render) clear_device_problem(d);
}

// For a direction whose sound is kept in memory. A render stream from an earlier setup is closed,
// and a running capture alone ends the device problem.
void Engine::open_capture_only(Direction d, const std::optional<CaptureSource>& source) {
  const bool running = open_capture(d, source);
  DirectionStreams& st = block(d).streams;
  st.render.reset();
  st.render_id.reset();
  if (running) clear_device_problem(d);
}

void Engine::prime_render(Direction d) {
  DirectionStreams& st = block(d).streams;
  // The corrector starts afresh, since what it learned belonged to the previous stream.
  st.drift = DriftCorrector{};
  // Silence up to the drift corrector's target, so the first frames do not underrun.
  static constexpr std::array<float, kFrameSamples> kSilence{};
  std::size_t left = static_cast<std::size_t>(DriftCorrector::kTarget);
  while (left > 0) {
    // Written in pieces of one frame at most: a target of 1000 with frames of 480 would go out as
    // 480, 480 and 40.
    const std::size_t n = std::min(left, kSilence.size());
    const std::size_t taken = st.render->write(std::span<const float>(kSilence.data(), n));
    // A stream that takes nothing is full or not accepting; without this stop the loop would never
    // end.
    if (taken == 0) break;
    // The unsigned remainder cannot wrap even if the stream claims to have taken more than was
    // offered.
    left -= std::min(taken, left);
  }
}

// Closes streams that broke while running. It does not reopen them; the empty stream makes
// devices_incomplete true, and a later refresh opens a new one.
void Engine::check_streams(Direction d) {
  DirectionStreams& st = block(d).streams;
  const auto failed = [](std::uint8_t code) { return stream_failed(code); };
  if (st.capture) {
    if (const std::uint8_t code = st.capture->status().code; failed(code)) {
      st.capture.reset();
      st.capture_source.reset();
      if (code != st.capture_error) {
        st.capture_error = code;
        // Marks a break while running as opposed to a failed open, which open_capture treats
        // differently once the device is gone.
        st.capture_failed = true;
        report_stream_code(d, static_cast<ErrorCode>(code));
      }
    }
  }
  if (st.render) {
    if (const std::uint8_t code = st.render->status().code; failed(code)) {
      st.render.reset();
      st.render_id.reset();
      if (code != st.render_error) {
        st.render_error = code;
        // Lets open_streams report the missing device over this code if no render id can be found.
        st.render_failed = true;
        report_stream_code(d, static_cast<ErrorCode>(code));
      }
    }
  }
}

void Engine::release_streams(Direction d) {
  DirectionStreams& st = block(d).streams;
  st.capture.reset();
  st.capture_source.reset();
  st.render.reset();
  st.render_id.reset();
  // Forgetting the codes means that a direction started again later reports its problems afresh.
  st.capture_error = st.render_error = kNoError;
  st.capture_failed = st.render_failed = false;
  clear_device_problem(d);
}

void Engine::clear_render_error(Direction d) {
  // The next failed open then differs from the stored code and is reported, even if it is the same
  // failure as before.
  block(d).streams.render_error = kNoError;
  block(d).streams.render_failed = false;
}

// ---- application volume ---------------------------------------------------------------------

std::optional<ErrorCode> Engine::restore_volume_journal() {
  // Restoring waits for a loaded journal, as the levels to give back come from it.
  if (auto code = app_volume_.load_journal(*config_.volume_journal)) return code;
  return app_volume_.restore_leftovers(app_volume_services());
}

std::optional<ErrorCode> Engine::restore_lowered_app_volumes() {
  return app_volume_.restore_current(app_volume_services());
}

void Engine::app_volume_step() {
  const auto& listen = assembly_.listen;
  // Runs only for a voice over a listened application that is wanted and present.
  if (!listen || !listen->voice_over || !listen->app || !inbound_.wanted ||
      inbound_.status.app_missing) {
    return;
  }
  // Set before the step, so a changed percentage already shapes this tick's gain.
  app_volume_.set_original_volume(settings().original_volume_percent);
  // The activity is whether the inbound voice was played loudly, so the application dips under
  // sound actually heard and not under silence.
  const AppVolumeStep step =
      app_volume_.step(now_, *listen->app, inbound_.uplink.played_loud(), app_volume_services());
  // The captured sound follows the gains applied to the application.
  AppVolumeCompensator& compensator = inbound_.uplink.compensator();
  // Once the levels are given back, the past gains no longer apply; otherwise each tick adds its
  // gain with its time, including a gain of 1 when no dip could begin.
  if (step.restored) {
    compensator.reset();
  } else {
    compensator.add_point(now_, step.gain);
  }
  if (step.code) queue_error(std::nullopt, *step.code);
}

void Engine::release_app_volumes_on_drop() {
  // Shutdown already ended the dip; an engine released without it still hands the managed
  // application its levels back, and nothing in that may stop the release.
  if (stopped_ || !app_volume_.managed()) return;
  try {
    // The returned code is dropped, as the engine is going away and nobody would take it from the
    // queue.
    app_volume_.restore_current(app_volume_services());
  } catch (...) {
    // A fatal error was reported where it was raised; the release goes on.
  }
}

}  // namespace quorel::core
