#pragma once
// Small helpers the fake desktop's files share.

#include "quorel/platform/desktop/fake_desktop.hpp"

namespace quorel::platform::desktop {

inline bool contains(const Rect& r, Position p) {
  return p.x >= r.position.x && p.y >= r.position.y &&
         static_cast<std::int64_t>(p.x) < r.position.x + static_cast<std::int64_t>(r.size.width) &&
         static_cast<std::int64_t>(p.y) < r.position.y + static_cast<std::int64_t>(r.size.height);
}

}  // namespace quorel::platform::desktop
