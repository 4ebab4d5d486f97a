/*
 * Finds an application's icon through the desktop entries and the icon theme, and hands it out as
 * numbered handles. An extraction stores the pixels under an icon handle; asking for its info adds
 * a mask and a colour handle, whose rows are then copied out with the help of a device context
 * handle. Each handle is released on its own, by the call that fits its kind. One mutex guards the
 * handle table and the searches, while the last error is kept per thread.
 */
#include "quorel/platform/desktop_entry_icons.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "quorel/base/text.hpp"

namespace quorel::platform::icons {

namespace {

constexpr int kSide = kSimIconSide;
constexpr std::size_t kRow = kSide * 4;
constexpr std::size_t kPixels = kSimIconBytes;

// Set on failure and not cleared by a success, so it means something only right after a failed
// call on the same thread.
thread_local std::uint32_t t_last_error = 0;

bool failed(std::uint32_t error) {
  t_last_error = error;
  return false;
}

// A path the way the application ids have it.
std::string as_id(std::string_view path) {
  gchar* lower = g_utf8_strdown(path.data(), static_cast<gssize>(path.size()));
  std::string id = lower;
  g_free(lower);
  std::replace(id.begin(), id.end(), '/', '\\');
  return id;
}

std::string_view file_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The entry's executable as an id: its Exec's program, found in PATH, links followed.
std::optional<std::string> executable_id(GAppInfo* app) {
  const char* exec = g_app_info_get_executable(app);
  if (exec == nullptr || *exec == '\0') return std::nullopt;
  gchar* found = g_find_program_in_path(exec);
  if (found == nullptr) return std::nullopt;
  char* real = realpath(found, nullptr);
  // If the links cannot be resolved, the path found in PATH is used unresolved. The two strings
  // come from different allocators, hence free for one and g_free for the other.
  std::string id = as_id(real != nullptr ? real : found);
  free(real);
  g_free(found);
  return id;
}

// Blue, green, red, alpha at 64 x 64, rows from the top; none when the theme has no such icon.
std::optional<std::vector<std::uint8_t>> load(GtkIconTheme* theme, GIcon* icon) {
  GtkIconInfo* info =
      gtk_icon_theme_lookup_by_gicon(theme, icon, kSide, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (info == nullptr) return std::nullopt;
  GdkPixbuf* loaded = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  if (loaded == nullptr) return std::nullopt;
  // Whatever the file's size and layout: 8-bit RGBA at our size.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  // Each step yields a new pixbuf, and the previous one is released before the result is tested,
  // so the early returns leak nothing.
  g_object_unref(loaded);
  if (rgba == nullptr) return std::nullopt;
  GdkPixbuf* sized = gdk_pixbuf_scale_simple(rgba, kSide, kSide, GDK_INTERP_BILINEAR);
  g_object_unref(rgba);
  if (sized == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out(kPixels);
  const guchar* pixels = gdk_pixbuf_read_pixels(sized);
  // A pixbuf row may be padded, so source rows are found by the stride while the output rows are
  // packed at kRow bytes.
  const int stride = gdk_pixbuf_get_rowstride(sized);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      std::uint8_t* q = out.data() + y * kRow + x * 4;
      // Pixbufs store red first and the output wants blue first: opaque red 255, 0, 0, 255 becomes
      // 0, 0, 255, 255.
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = p[3];
    }
  }
  g_object_unref(sized);
  return out;
}

std::optional<std::vector<std::uint8_t>> load_named(GtkIconTheme* theme, const std::string& name) {
  if (name.empty()) return std::nullopt;
  GIcon* icon = g_themed_icon_new(name.c_str());
  auto pixels = load(theme, icon);
  g_object_unref(icon);
  return pixels;
}

}  // namespace

struct DesktopEntryIcons::State {
  // All kinds share one table, so a handle's kind has to be checked before it is used.
  enum class Kind : std::uint8_t { Icon, Colour, Mask, Dc };
  struct Object {
    Kind kind;
    // An icon and its colour bitmaps share one unchanging buffer, which lives until the last of
    // their handles is released. It is null for a Dc.
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  };

  StreamNamesOf names;
  std::mutex mutex;
  GtkIconTheme* theme = nullptr;  // ours alone: the default one belongs to the loop thread
  std::map<Handle, Object> open;
  // Zero is what a failed call returns, so numbering starts above it.
  Handle next = 0x100;

  // Does not lock: the caller must already hold the mutex. Numbers go up by 4 (0x100, 0x104, ...),
  // so the next object does not take the number of one just released.
  Handle add(Kind kind, std::shared_ptr<const std::vector<std::uint8_t>> pixels) {
    const Handle h = next;
    next += 4;
    open.emplace(h, Object{kind, std::move(pixels)});
    return h;
  }

  // Takes the mutex itself, so it must not be called with it held. An unknown handle or one of
  // another kind leaves the table as it was, and a second release of the same handle fails.
  bool release(Handle h, std::initializer_list<Kind> kinds) {
    std::lock_guard lock(mutex);
    const auto it = open.find(h);
    if (it == open.end() ||
        std::find(kinds.begin(), kinds.end(), it->second.kind) == kinds.end()) {
      return failed(kErrorInvalidHandle);
    }
    open.erase(it);
    return true;
  }

  // The entry whose executable is the application's, else one named by its streams, else one
  // whose executable has the same file name; then the icon its streams name.
  std::optional<std::vector<std::uint8_t>> find(const std::string& id) {
    // The callback runs while the extraction holds the mutex, so it must not call back into this
    // object's locking methods. Without a callback there are simply no streams.
    const std::vector<StreamNames> streams = names ? names(id) : std::vector<StreamNames>{};
    GList* all = g_app_info_get_all();
    GAppInfo* by_path = nullptr;
    GAppInfo* by_name = nullptr;
    GAppInfo* by_file = nullptr;
    for (GList* l = all; l != nullptr; l = l->next) {
      auto* app = static_cast<GAppInfo*>(l->data);
      // An entry without an icon must not take a place that a later entry with one could fill.
      if (g_app_info_get_icon(app) == nullptr) continue;
      const auto exe = executable_id(app);
      // The first match of each sort is kept; which sort wins is settled after the loop.
      if (exe && *exe == id && by_path == nullptr) by_path = app;
      // The entry's file name without ".desktop".
      const char* entry = g_app_info_get_id(app);
      std::string stem = entry == nullptr ? "" : entry;
      // With no ".desktop" in the id, rfind gives npos and the whole id stays.
      stem = stem.substr(0, stem.rfind(".desktop"));
      for (const StreamNames& s : streams) {
        // The empty check keeps an entry without an id from matching a stream whose icon name or
        // binary is empty. This comparison respects case; the one for the running binary works on
        // lowered text.
        const bool named = !stem.empty() && (stem == s.icon_name || stem == s.binary);
        const bool runs = exe && !s.binary.empty() && file_name(*exe) == as_id(s.binary);
        if ((named || runs) && by_name == nullptr) by_name = app;
      }
      // The weakest match: an id ending in "\foo" accepts an entry that runs another folder's foo.
      if (exe && file_name(*exe) == file_name(id) && by_file == nullptr) by_file = app;
    }
    std::optional<std::vector<std::uint8_t>> pixels;
    for (GAppInfo* app : {by_path, by_name, by_file}) {
      // A match whose icon the theme cannot load does not end the search; the next candidate is
      // tried.
      if (app != nullptr && !pixels) pixels = load(theme, g_app_info_get_icon(app));
    }
    // The candidates are borrowed from this list, so their icons must be loaded before it is
    // freed.
    g_list_free_full(all, g_object_unref);
    for (const StreamNames& s : streams) {
      if (!pixels) pixels = load_named(theme, s.icon_name);
    }
    return pixels;
  }
};

DesktopEntryIcons::DesktopEntryIcons(StreamNamesOf names) : state_(std::make_unique<State>()) {
  state_->names = std::move(names);
  state_->theme = gtk_icon_theme_new();
}

DesktopEntryIcons::~DesktopEntryIcons() { g_object_unref(state_->theme); }

std::uint32_t DesktopEntryIcons::private_extract_icons(const char16_t* file, int index, int width,
                                                       int height, Handle* icons,
                                                       std::uint32_t* resource_ids,
                                                       std::uint32_t count, std::uint32_t flags) {
  // Only the first icon at 64 x 64 without flags is served. Any other request, such as 32 x 32, is
  // reported like a missing icon.
  if (file == nullptr || icons == nullptr || count == 0 || index != 0 || width != kSide ||
      height != kSide || flags != 0) {
    t_last_error = kErrorFileNotFound;
    return 0;
  }
  const auto path = base::utf16_to_utf8(std::u16string_view(file));
  if (!path) {
    t_last_error = kErrorFileNotFound;
    return 0;
  }
  std::lock_guard lock(state_->mutex);
  auto pixels = state_->find(*path);
  if (!pixels) {
    t_last_error = kErrorFileNotFound;
    return 0;
  }
  // One icon is handed out however large count is, and its resource id is set to 1 if asked for.
  icons[0] = state_->add(State::Kind::Icon,
                         std::make_shared<const std::vector<std::uint8_t>>(std::move(*pixels)));
  if (resource_ids != nullptr) resource_ids[0] = 1;
  return 1;
}

// Each successful call adds two new handles, a mask and a colour bitmap, which the caller releases
// with delete_object. They outlast the icon handle.
bool DesktopEntryIcons::get_icon_info(Handle icon, IconInfo* info) {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->open.find(icon);
  if (it == state_->open.end() || it->second.kind != State::Kind::Icon || info == nullptr) {
    return failed(kErrorInvalidHandle);
  }
  const auto pixels = it->second.pixels;
  *info = IconInfo{};
  info->hotspot_x = info->hotspot_y = kSide / 2;
  // The alpha is the icon's own: the mask stays clear.
  info->mask = state_->add(State::Kind::Mask,
                           std::make_shared<const std::vector<std::uint8_t>>(kPixels, 0));
  info->colour = state_->add(State::Kind::Colour, pixels);
  return true;
}

Handle DesktopEntryIcons::create_compatible_dc(Handle dc) {
  // There is no context to be compatible with, so only 0 is accepted. The new handle carries no
  // pixels; get_di_bits merely checks that it is there.
  if (dc != 0) {
    t_last_error = kErrorInvalidHandle;
    return 0;
  }
  std::lock_guard lock(state_->mutex);
  return state_->add(State::Kind::Dc, nullptr);
}

int DesktopEntryIcons::get_di_bits(Handle dc, Handle bitmap, std::uint32_t start,
                                   std::uint32_t lines, void* bits, BitmapInfoHeader* header,
                                   std::uint32_t usage) {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->open.find(bitmap);
  const auto d = state_->open.find(dc);
  const bool is_bitmap = it != state_->open.end() && (it->second.kind == State::Kind::Colour ||
                                                      it->second.kind == State::Kind::Mask);
  // The layout is checked before any row is copied. Mask and colour buffers have the same size, so
  // one copy routine serves both.
  if (!is_bitmap || d == state_->open.end() || d->second.kind != State::Kind::Dc ||
      !held_icon_layout(header, usage, start, lines, bits)) {
    t_last_error = kErrorInvalidHandle;
    return 0;
  }
  // Copied under the lock, so another thread cannot release the bitmap halfway through.
  return copy_held_icon_rows(*it->second.pixels, start, lines, bits, header);
}

bool DesktopEntryIcons::delete_dc(Handle dc) { return state_->release(dc, {State::Kind::Dc}); }

bool DesktopEntryIcons::delete_object(Handle object) {
  return state_->release(object, {State::Kind::Colour, State::Kind::Mask});
}

bool DesktopEntryIcons::destroy_icon(Handle icon) {
  return state_->release(icon, {State::Kind::Icon});
}

std::uint32_t DesktopEntryIcons::last_error() { return t_last_error; }

}  // namespace quorel::platform::icons
