/*
 * Implements an icon source that finds nothing and a simulator that tests can steer, plus the
 * layout check and row copy for icons held in memory. In the simulator an extraction turns a known
 * path into an icon handle, get_icon_info derives bitmap handles from that, and get_di_bits reads
 * one of them through a device context handle. Paths, open handles, call counts and planned
 * failures sit in one State, and the public methods lock its mutex before touching it. The error
 * number lives outside it, per thread and shared by both sources; a success does not reset it.
 */
#include "quorel/platform/icons.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace quorel::platform::icons {

namespace {

// The system keeps the last error per thread.
thread_local std::uint32_t t_last_error = 0;

// Answers false every time, so a bool method can store its error and return in one statement.
bool failed(std::uint32_t error) {
  t_last_error = error;
  return false;
}

// Counts the terminator too, so the longest path an extraction accepts has 259 units.
constexpr std::size_t kMaxPathUnits = 260;

}  // namespace

bool held_icon_layout(const BitmapInfoHeader* header, std::uint32_t usage, std::uint32_t start,
                      std::uint32_t lines, const void* bits) {
  // The null test comes first because the terms after it read the header. Either sign of the
  // height passes, as it only picks the row order. Rows must end within the icon: start 60 with 4
  // lines reaches 64 and passes, with 5 lines it does not.
  return header != nullptr && header->size == kBitmapInfoHeaderSize &&
         header->width == kSimIconSide &&
         (header->height == kSimIconSide || header->height == -kSimIconSide) &&
         header->planes == 1 && header->bit_count == 32 && header->compression == kBiRgb &&
         usage == kDibRgbColors && bits != nullptr &&
         start + lines <= static_cast<std::uint32_t>(kSimIconSide);
}

// Checks nothing itself: the arguments must have passed held_icon_layout, `pixels` must hold a
// full icon of kSimIconBytes, and `bits` needs room for `lines` rows of 256 bytes.
int copy_held_icon_rows(const std::vector<std::uint8_t>& pixels, std::uint32_t start,
                        std::uint32_t lines, void* bits, BitmapInfoHeader* header) {
  constexpr std::size_t kRow = kSimIconSide * 4;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::uint32_t i = 0; i < lines; ++i) {
    const std::uint32_t row = start + i;
    // With a positive height, row 0 is the bottom of the picture: start 0 begins at stored row 63,
    // start 10 at row 53. The output is packed from the beginning of `bits` whatever `start` is.
    const std::uint32_t source = header->height < 0 ? row : kSimIconSide - 1 - row;
    std::memcpy(out + i * kRow, pixels.data() + source * kRow, kRow);
  }
  // The size of the whole image, 16384 bytes, even when fewer rows were copied.
  header->size_image = static_cast<std::uint32_t>(kSimIconBytes);
  return static_cast<int>(lines);
}

// ---- the machine's own -------------------------------------------------------------------------

std::uint32_t UnavailableIcons::private_extract_icons(const char16_t*, int, int, int, Handle*,
                                                      std::uint32_t*, std::uint32_t,
                                                      std::uint32_t) {
  t_last_error = kErrorFileNotFound;
  return 0;
}
bool UnavailableIcons::get_icon_info(Handle, IconInfo*) { return failed(kErrorInvalidHandle); }
Handle UnavailableIcons::create_compatible_dc(Handle) {
  t_last_error = kErrorNotEnoughMemory;
  return 0;
}
int UnavailableIcons::get_di_bits(Handle, Handle, std::uint32_t, std::uint32_t, void*,
                                  BitmapInfoHeader*, std::uint32_t) {
  t_last_error = kErrorInvalidHandle;
  return 0;
}
bool UnavailableIcons::delete_dc(Handle) { return failed(kErrorInvalidHandle); }
bool UnavailableIcons::delete_object(Handle) { return failed(kErrorInvalidHandle); }
bool UnavailableIcons::destroy_icon(Handle) { return failed(kErrorInvalidHandle); }
std::uint32_t UnavailableIcons::last_error() { return t_last_error; }

// ---- the simulator -----------------------------------------------------------------------------

struct SimIcons::State {
  enum class Kind : std::uint8_t { Icon, Colour, Mask, Dc };
  // What an open handle stands for. The image is shared, so a bitmap stays readable after its icon
  // is destroyed or the path is given another icon. It is null for a device context.
  struct Object {
    Kind kind;
    std::shared_ptr<const SimIcon> icon;
  };
  // A planned failure; `at` is the absolute number of the call among those of its kind, not a
  // countdown.
  struct Failure {
    Call call;
    std::uint64_t at;
    ExtractFailure how;
  };

  mutable std::mutex mutex;
  std::map<std::u16string, std::shared_ptr<const SimIcon>> files;
  std::map<Handle, Object> open;
  // One counter per Call enumerator, indexed by its value, so the size must grow along with that
  // enum.
  std::array<std::uint64_t, 7> made{};
  std::vector<Failure> failures;
  std::vector<std::string> calls;
  std::vector<std::u16string> paths;
  // Handles only count upwards and are not given out again, so a released one stays unknown and a
  // second release of it fails.
  Handle next = 0x100;
  bool machine_paths = false;

  // Counts the call and answers whether it is one that fails, and how.
  std::optional<ExtractFailure> count(Call call) {
    // Numbers start at 1, and failing calls are counted as well.
    const std::uint64_t n = ++made[static_cast<std::size_t>(call)];
    for (auto it = failures.begin(); it != failures.end(); ++it) {
      if (it->call == call && it->at == n) {
        const auto how = it->how;
        // Each planned failure fires once. `how` is copied out beforehand because erasing ends the
        // life of the entry.
        failures.erase(it);
        return how;
      }
    }
    return std::nullopt;
  }

  Handle add(Kind kind, std::shared_ptr<const SimIcon> icon) {
    const Handle h = next;
    next += 4;
    open.emplace(h, Object{kind, std::move(icon)});
    return h;
  }

  static const char* role(Kind kind) { return kind == Kind::Colour ? "(colour)" : "(mask)"; }

  // Releases a handle of one of the kinds; a failing release leaves it open.
  bool release(Call call, std::string name, Handle h, std::initializer_list<Kind> kinds) {
    const auto it = open.find(h);
    const bool known =
        it != open.end() && std::find(kinds.begin(), kinds.end(), it->second.kind) != kinds.end();
    // Only a known bitmap gets its role appended; any other handle is recorded as plain
    // "DeleteObject".
    if (known && call == Call::DeleteObject) name += role(it->second.kind);
    calls.push_back(std::move(name));
    // Counted before the handle is judged, so releasing an unknown handle also uses up a planned
    // failure.
    if (count(call)) return failed(kErrorInvalidHandle);
    if (!known) return failed(kErrorInvalidHandle);
    open.erase(it);
    return true;
  }
};

SimIcons::SimIcons() : state_(std::make_unique<State>()) {}
SimIcons::~SimIcons() = default;

void SimIcons::add_icon(std::u16string path, SimIcon icon) {
  std::lock_guard lock(state_->mutex);
  // Replaces an icon already set for the path; handles given out earlier keep the old image.
  state_->files[std::move(path)] = std::make_shared<const SimIcon>(std::move(icon));
}

void SimIcons::fail(Call call, unsigned nth, ExtractFailure how) {
  std::lock_guard lock(state_->mutex);
  const auto made = state_->made[static_cast<std::size_t>(call)];
  // After three calls of a kind, nth 1 is stored as 4, which is the number count() gives the next
  // one.
  state_->failures.push_back({call, made + nth, how});
}

void SimIcons::set_takes_machine_paths(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->machine_paths = on;
}

bool SimIcons::takes_machine_paths() const {
  std::lock_guard lock(state_->mutex);
  return state_->machine_paths;
}

std::size_t SimIcons::open_handles() const {
  std::lock_guard lock(state_->mutex);
  return state_->open.size();
}

std::vector<std::string> SimIcons::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<std::u16string> SimIcons::extracted_paths() const {
  std::lock_guard lock(state_->mutex);
  return state_->paths;
}

std::uint32_t SimIcons::private_extract_icons(const char16_t* file, int index, int width,
                                              int height, Handle* icons, std::uint32_t* ids,
                                              std::uint32_t count, std::uint32_t flags) {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  s.calls.emplace_back("PrivateExtractIconsW");
  std::u16string path;
  bool terminated = false;
  // A null file skips the loop and leaves an empty, unterminated path. A file with no terminator
  // in its first 260 units also stays unterminated, and both are turned down below.
  for (std::size_t i = 0; file != nullptr && i < kMaxPathUnits; ++i) {
    if (file[i] == 0) {
      terminated = true;
      break;
    }
    path.push_back(file[i]);
  }
  // Recorded ahead of any failure, so refused extractions show up in extracted_paths too.
  s.paths.push_back(path);
  if (const auto how = s.count(Call::ExtractIcons)) {
    t_last_error = kErrorFileNotFound;
    if (*how == ExtractFailure::InvalidHandle && icons != nullptr && count > 0) {
      // This handle is not entered in `open`, so it does not add to open_handles.
      icons[0] = kInvalidHandle;
      return 1;
    }
    return 0;
  }
  const auto it = s.files.find(path);
  if (!terminated || it == s.files.end() || icons == nullptr || count == 0 || index != 0 ||
      width != kSimIconSide || height != kSimIconSide || flags != 0) {
    t_last_error = kErrorFileNotFound;
    return 0;
  }
  // One icon is given out however large `count` is.
  icons[0] = s.add(State::Kind::Icon, it->second);
  if (ids != nullptr) ids[0] = 1;
  return 1;
}

bool SimIcons::get_icon_info(Handle icon, IconInfo* info) {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  s.calls.emplace_back("GetIconInfo");
  if (s.count(Call::GetIconInfo)) return failed(kErrorNotEnoughMemory);
  const auto it = s.open.find(icon);
  if (it == s.open.end() || it->second.kind != State::Kind::Icon || info == nullptr) {
    return failed(kErrorInvalidHandle);
  }
  const auto image = it->second.icon;
  *info = IconInfo{};
  info->hotspot_x = info->hotspot_y = kSimIconSide / 2;
  // Every call opens new bitmap handles: asking twice about a colour icon leaves four to delete,
  // and destroying the icon releases none of them.
  info->mask = s.add(State::Kind::Mask, image);
  if (image->colour) info->colour = s.add(State::Kind::Colour, image);
  return true;
}

Handle SimIcons::create_compatible_dc(Handle dc) {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  s.calls.emplace_back("CreateCompatibleDC");
  // The count stands first in the condition so that a call with a non-zero `dc` is still counted.
  if (s.count(Call::CreateCompatibleDc) || dc != 0) {
    t_last_error = kErrorNotEnoughMemory;
    return 0;
  }
  return s.add(State::Kind::Dc, nullptr);
}

int SimIcons::get_di_bits(Handle dc, Handle bitmap, std::uint32_t start, std::uint32_t lines,
                          void* bits, BitmapInfoHeader* header, std::uint32_t usage) {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  const auto it = s.open.find(bitmap);
  const bool is_bitmap = it != s.open.end() && (it->second.kind == State::Kind::Colour ||
                                                it->second.kind == State::Kind::Mask);
  s.calls.push_back(std::string("GetDIBits") + (is_bitmap ? State::role(it->second.kind) : ""));
  // Counted before the arguments are checked, so a call with bad ones still takes its number.
  const auto failed_call = s.count(Call::GetDiBits);
  const auto d = s.open.find(dc);
  if (failed_call || !is_bitmap || d == s.open.end() || d->second.kind != State::Kind::Dc ||
      !held_icon_layout(header, usage, start, lines, bits)) {
    t_last_error = kErrorInvalidHandle;
    return 0;
  }
  const auto& image = *it->second.icon;
  // The colour pixels are present here, since get_icon_info gives out a Colour handle only for an
  // image that has them.
  const auto& pixels = it->second.kind == State::Kind::Colour ? *image.colour : image.mask;
  return copy_held_icon_rows(pixels, start, lines, bits, header);
}

bool SimIcons::delete_dc(Handle dc) {
  std::lock_guard lock(state_->mutex);
  return state_->release(Call::DeleteDc, "DeleteDC", dc, {State::Kind::Dc});
}

bool SimIcons::delete_object(Handle object) {
  std::lock_guard lock(state_->mutex);
  return state_->release(Call::DeleteObject, "DeleteObject", object,
                         {State::Kind::Colour, State::Kind::Mask});
}

bool SimIcons::destroy_icon(Handle icon) {
  std::lock_guard lock(state_->mutex);
  return state_->release(Call::DestroyIcon, "DestroyIcon", icon, {State::Kind::Icon});
}

std::uint32_t SimIcons::last_error() {
  std::lock_guard lock(state_->mutex);
  // Asking for the error is recorded as a call too, but it has no counter and cannot be made to
  // fail.
  state_->calls.emplace_back("GetLastError");
  return t_last_error;
}

}  // namespace quorel::platform::icons
