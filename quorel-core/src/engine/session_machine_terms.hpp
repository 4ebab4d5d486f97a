#pragma once
// The names and time terms the session machine's rules share across its source files.

#include "quorel/base/time.hpp"
#include "quorel/core/engine/session_machine.hpp"

namespace quorel::core::session_terms {

using base::Duration;
using base::Instant;
using base::OptInstant;
using base::since;

using Phase = MachinePhase;
using In = MachineInput;
using Act = MachineAction;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// `now` is at or after `at + d`; an instant that does not fit is never reached.
inline bool passed(base::Instant now, base::Instant at, base::Duration d) {
  const base::OptInstant t = at.checked_add(d);
  return t && now >= *t;
}

// The time since `at`; an absent instant lies endlessly far back.
inline base::Duration since_or_endless(base::Instant now, base::OptInstant at) {
  return at ? base::since(now, *at) : base::Duration::max();
}

// `at` is less than `d` before `now`.
inline bool within(base::Instant now, base::OptInstant at, base::Duration d) {
  return at && base::since(now, *at) < d;
}

}  // namespace quorel::core::session_terms
