// The usage.json load, through the file interface.
//  - A file it takes is left where it is; a file it refuses is set aside as usage.json.bad,
//    byte for byte, and the load says usage_invalid.
//  - It takes only a version-1 object (or list) with no key given twice at its top.
//  - Round trip: what it loads, saved and loaded again, is the same record, and saving that
//    gives the same bytes.

#include "fuzz_check.hpp"
#include "quorel/store/crash_files.hpp"
#include "quorel/store/usage_file.hpp"

namespace {

using quorel::fuzz::require;
namespace store = quorel::store;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = quorel::fuzz::as_text(data, size);
  const store::Path folder = "/data";
  const store::Path path = folder / store::kUsageFileName;

  store::CrashFiles files;
  files.put_file(path, bytes);
  store::UsageFile usage(folder, files);
  const auto loaded = usage.load();
  if (!loaded) {
    require(loaded.error() == quorel::core::ErrorCode::UsageInvalid, "refused as usage_invalid");
    require(!files.contents(path), "a refused file leaves its name");
    require(files.contents(store::set_aside_name(path, 1)) == bytes, "and is set aside whole");
    return 0;
  }
  require(loaded->has_value(), "an existing file is never missing");
  require(files.contents(path) == bytes, "a file taken stays as it is");
  const auto doc = quorel::base::json::read(bytes);
  require(doc && (doc->is_array() || (doc->is_object() && !doc->has_duplicate_keys())),
          "an object without repeated keys, or a list");

  require(usage.save(**loaded).has_value(), "the save succeeds");
  const auto saved = files.contents(path);
  const auto reloaded = usage.load();
  require(reloaded && reloaded->has_value() && **reloaded == **loaded,
          "the saved record loads back");
  require(usage.save(**reloaded).has_value() && files.contents(path) == saved,
          "saving it again gives the same bytes");
  return 0;
}
