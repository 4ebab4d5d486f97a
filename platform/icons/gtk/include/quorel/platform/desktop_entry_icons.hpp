#pragma once
// Icons of applications on a Linux desktop: the desktop entry (GIO) whose executable is the
// application's, or whose name the sound server gave its streams, names an icon of the icon
// theme. The handles are those of the icons interface; the extraction takes this machine's paths
// as the application ids have them: lower-cased, "/" turned into "\".

#include <memory>

#include "quorel/platform/icons.hpp"

namespace quorel::platform::icons {

class DesktopEntryIcons final : public Icons {
 public:
  explicit DesktopEntryIcons(StreamNamesOf names = {});
  ~DesktopEntryIcons() override;
  DesktopEntryIcons(const DesktopEntryIcons&) = delete;
  DesktopEntryIcons& operator=(const DesktopEntryIcons&) = delete;

  bool takes_machine_paths() const override { return true; }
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
