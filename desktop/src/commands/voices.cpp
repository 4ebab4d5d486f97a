// The voice commands: thin over the voice services, which keep the list cache, the preview player
// and both request records.
#include "quorel/desktop/voices.hpp"

#include "commands/command_bodies.hpp"
#include "quorel/desktop/services_setup.hpp"

namespace quorel::desktop {

namespace {

// Turns a worker's result into the call's one answer: its error as a command error, or JSON null,
// as there is no value to give.
void answer_voice_result(CallAnswer& answer, const std::expected<void, VoiceError>& done) {
  if (!done) return answer.fail(command_error(done.error()));
  answer.ok_null();
}

// The two state objects every voice task reads; none with the call refused.
bool voice_state(Call& call, std::shared_ptr<Shell>& shell, std::shared_ptr<Voices>& voices) {
  shell = call.state<Shell>("shell");
  if (!shell) return false;
  voices = call.state<Voices>("voices");
  return voices != nullptr;
}

}  // namespace

void voice_list(Call& call) {
  std::shared_ptr<Shell> shell;
  std::shared_ptr<Voices> voices;
  if (!voice_state(call, shell, voices)) return;
  // The pool task takes over the answer, so this function must not touch it afterwards. The
  // captured shared pointers keep the shell and the voices alive until the task ends.
  run_on_blocking_pool(call.app(), call.take_answer(), [shell, voices](CallAnswer& answer) {
    const auto list = voice_list_worker(ShellVoiceHost(shell), *voices);
    if (!list) return answer.fail(CommandError::core(list.error()));
    // Begun as an array, so an empty list is answered as an array and not as null.
    auto out = base::json::OrderedJson::array();
    for (const auto& v : *list) out.push_back(voice_dto(v));
    answer.ok(base::json::to_compact_text(out));
  });
}

// The arguments and the channel are checked before supersede, so a malformed call leaves the
// current preview alone.
void play_voice_preview(Call& call) {
  std::shared_ptr<Shell> shell;
  std::shared_ptr<Voices> voices;
  if (!voice_state(call, shell, voices)) return;
  const auto request = call.args().request("request");
  if (!request) return call.refuse(SetterFailure{request.error()});
  auto voice = call.args().text("voice");
  if (!voice) return call.refuse(SetterFailure{voice.error()});
  auto on_start = call.channel("onStart");
  if (!on_start) return;
  // Recorded here, before any blocking work: the order of calls decides which preview is current.
  const std::uint64_t generation = voices->supersede({request->page, request->number});
  // The generation goes along by value: the worker is told which request it serves even if a later
  // call has superseded it before the pool runs it.
  run_on_blocking_pool(call.app(), call.take_answer(),
                       [shell, voices, generation, voice = std::move(*voice),
                        on_start = std::move(*on_start)](CallAnswer& answer) {
                         // The callback borrows on_start from this task, so the worker must not
                         // keep it after returning. A failed send is ignored and does not fail the
                         // preview.
                         answer_voice_result(
                             answer,
                             voice_preview_worker(ShellVoiceHost(shell), *voices, generation, voice,
                                                  [&on_start] { (void)on_start.send("null"); }));
                       });
}

// Stopping is superseding with nothing to play: the new generation is dropped and the answer is
// given at once, without the pool.
void stop_voice_preview(Call& call) {
  auto voices = call.state<Voices>("voices");
  if (!voices) return;
  const auto request = call.args().request("request");
  if (!request) return call.refuse(SetterFailure{request.error()});
  (void)voices->supersede({request->page, request->number});
  call.answer().ok_null();
}

void set_voice(Call& call) {
  std::shared_ptr<Shell> shell;
  std::shared_ptr<Voices> voices;
  if (!voice_state(call, shell, voices)) return;
  const auto request = call.args().request("request");
  if (!request) return call.refuse(SetterFailure{request.error()});
  auto voice = call.args().voice("voice");
  if (!voice) return call.refuse(SetterFailure{voice.error()});
  // Unlike a preview, nothing is recorded before the pool runs; the worker gets the request's page
  // and number themselves.
  run_on_blocking_pool(
      call.app(), call.take_answer(),
      [shell, voices, request = *request, voice = std::move(*voice)](CallAnswer& answer) {
        // The view points into the voice this task owns, so it holds only while the task runs. Any
        // kind but Prebuilt passes no name.
        const std::optional<std::string_view> name =
            voice.kind == VoiceDto::Kind::Prebuilt ? std::optional<std::string_view>(voice.name)
                                                   : std::nullopt;
        answer_voice_result(answer, set_voice_worker(ShellVoiceHost(shell), *voices,
                                                     {request.page, request.number}, name));
      });
}

}  // namespace quorel::desktop
