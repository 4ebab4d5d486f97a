// Whether GL would run on a GPU, decided without making a GL context (which would load Mesa's
// software rasteriser, and LLVM with it, into our process where there is none).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "quorel/platform/desktop/gtk_desktop.hpp"

namespace quorel::platform::desktop {

bool gl_runs_on_gpu(const char* always_software, const std::string& dri_folder) {
  if (always_software != nullptr) {
    // Mesa's reading of the variable: these words turn software drawing on.
    std::string v = always_software;
    std::transform(v.begin(), v.end(), v.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (v == "1" || v == "true" || v == "yes" || v == "y") return false;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_folder, ec)) {
    const std::string name = entry.path().filename().string();
    // A render node we may open; one we may not leaves GL to the CPU as well.
    if (name.starts_with("renderD") && access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace quorel::platform::desktop
