#pragma once
// Icons of executable files: extracting one at a chosen size, its bitmaps, and reading their
// pixels through a memory device context. Every handle a call gives out must be released by its
// own call (icons by `destroy_icon`, bitmaps by `delete_object`, device contexts by `delete_dc`).
// Handles are numbers; 0 and `kInvalidHandle` are no handle. A failed call leaves its system
// error number for `last_error`, on the calling thread.
//
// SimIcons is the simulator for tests: 64 x 64 icons per path, any call made to fail, every call
// recorded, and a count of the handles still open. UnavailableIcons is the machine's own: it has
// no icons.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::platform::icons {

using Handle = std::uintptr_t;
inline constexpr Handle kInvalidHandle = ~Handle{0};

inline bool valid(Handle h) { return h != 0 && h != kInvalidHandle; }

// What `get_icon_info` tells of an icon: its two bitmaps, which the caller then owns.
struct IconInfo {
  bool is_icon = true;
  std::uint32_t hotspot_x = 0;
  std::uint32_t hotspot_y = 0;
  Handle mask = 0;
  Handle colour = 0;  // none for a monochrome icon
};

inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kDibRgbColors = 0;

// The layout a bitmap's pixels are read in.
struct BitmapInfoHeader {
  std::uint32_t size = 0;  // of this header: 40
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows from the top down
  std::uint16_t planes = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;
  std::uint32_t size_image = 0;
  std::int32_t x_pels_per_meter = 0;
  std::int32_t y_pels_per_meter = 0;
  std::uint32_t colours_used = 0;
  std::uint32_t colours_important = 0;
};
inline constexpr std::uint32_t kBitmapInfoHeaderSize = 40;

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;

// What the sound server says of the streams of one application, for a source that finds icons by
// name.
struct StreamNames {
  std::string icon_name;  // "application.icon_name"
  std::string binary;     // "application.process.binary"
};
// The names of the streams whose process runs the executable `id` (an application id).
using StreamNamesOf = std::function<std::vector<StreamNames>(std::string_view id)>;

class Icons {
 public:
  virtual ~Icons() = default;

  // The extraction also takes paths of a machine whose paths are rooted at "/", given as the
  // application ids have them ("\usr\bin\app"); otherwise only paths with a drive letter.
  virtual bool takes_machine_paths() const { return false; }

  // Extracts up to `count` icons of `width` x `height` from the file, starting at `index`.
  // `file` is a zero-terminated path of at most 259 units. Answers how many were extracted
  // (0 when the file has none or cannot be read); their handles go to `icons`.
  virtual std::uint32_t private_extract_icons(const char16_t* file, int index, int width,
                                              int height, Handle* icons,
                                              std::uint32_t* resource_ids, std::uint32_t count,
                                              std::uint32_t flags) = 0;
  virtual bool get_icon_info(Handle icon, IconInfo* info) = 0;
  // A memory device context like `dc` (0: like the screen).
  virtual Handle create_compatible_dc(Handle dc) = 0;
  // Copies `lines` rows of the bitmap, from `start`, into `bits` in the layout `header` asks for;
  // answers the rows copied, 0 on failure. The header may be written to.
  virtual int get_di_bits(Handle dc, Handle bitmap, std::uint32_t start, std::uint32_t lines,
                          void* bits, BitmapInfoHeader* header, std::uint32_t usage) = 0;
  virtual bool delete_dc(Handle dc) = 0;
  virtual bool delete_object(Handle object) = 0;
  virtual bool destroy_icon(Handle icon) = 0;
  virtual std::uint32_t last_error() = 0;
};

// No icons on this machine: every extraction finds none.
class UnavailableIcons final : public Icons {
 public:
  std::uint32_t private_extract_icons(const char16_t*, int, int, int, Handle*, std::uint32_t*,
                                      std::uint32_t, std::uint32_t) override;
  bool get_icon_info(Handle, IconInfo*) override;
  Handle create_compatible_dc(Handle) override;
  int get_di_bits(Handle, Handle, std::uint32_t, std::uint32_t, void*, BitmapInfoHeader*,
                  std::uint32_t) override;
  bool delete_dc(Handle) override;
  bool delete_object(Handle) override;
  bool destroy_icon(Handle) override;
  std::uint32_t last_error() override;
};

inline constexpr int kSimIconSide = 64;
inline constexpr std::size_t kSimIconBytes = 64 * 64 * 4;

// For sources that hold 64 x 64 icons in memory, 32-bit pixels with rows from the top: whether
// `get_di_bits` was asked for that layout and for rows it has, and the copy of those rows into
// `bits` (bottom-up when the height is positive), which also sets the header's image size.
bool held_icon_layout(const BitmapInfoHeader* header, std::uint32_t usage, std::uint32_t start,
                      std::uint32_t lines, const void* bits);
int copy_held_icon_rows(const std::vector<std::uint8_t>& pixels, std::uint32_t start,
                        std::uint32_t lines, void* bits, BitmapInfoHeader* header);

// One icon of the simulator, as its pixels come out of `get_di_bits`: blue, green, red, alpha,
// rows from the top.
struct SimIcon {
  std::optional<std::vector<std::uint8_t>> colour;  // none: a monochrome icon
  std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(kSimIconBytes, 0);
};

class SimIcons final : public Icons {
 public:
  enum class Call : std::uint8_t {
    ExtractIcons,
    GetIconInfo,
    CreateCompatibleDc,
    GetDiBits,
    DeleteDc,
    DeleteObject,
    DestroyIcon,
  };
  // What a failing extraction gives back.
  enum class ExtractFailure : std::uint8_t { None, InvalidHandle };

  SimIcons();
  ~SimIcons() override;
  SimIcons(const SimIcons&) = delete;
  SimIcons& operator=(const SimIcons&) = delete;

  // The icon of the file at `path` (compared unit for unit); only 64 x 64 extractions find it.
  void add_icon(std::u16string path, SimIcon icon);
  // The `nth` call of its kind from now on (1: the next) fails; a failing extraction answers 0
  // and no handle, or 1 and `kInvalidHandle`.
  void fail(Call call, unsigned nth = 1, ExtractFailure how = ExtractFailure::None);

  // Whether the simulated machine's paths are rooted at "/" (off: drive letters only).
  void set_takes_machine_paths(bool on);
  bool takes_machine_paths() const override;

  // Icons, bitmaps and device contexts given out and not yet released.
  std::size_t open_handles() const;
  // Every call so far, by name ("PrivateExtractIconsW", "DeleteObject(colour)", ...).
  std::vector<std::string> calls() const;
  // The paths extractions were asked for.
  std::vector<std::u16string> extracted_paths() const;

  std::uint32_t private_extract_icons(const char16_t* file, int index, int width, int height,
                                      Handle* icons, std::uint32_t* resource_ids,
                                      std::uint32_t count, std::uint32_t flags) override;
  bool get_icon_info(Handle icon, IconInfo* info) override;
  Handle create_compatible_dc(Handle dc) override;
  int get_di_bits(Handle dc, Handle bitmap, std::uint32_t start, std::uint32_t lines, void* bits,
                  BitmapInfoHeader* header, std::uint32_t usage) override;
  bool delete_dc(Handle dc) override;
  bool delete_object(Handle object) override;
  bool destroy_icon(Handle icon) override;
  std::uint32_t last_error() override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quorel::platform::icons
