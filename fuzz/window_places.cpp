// The windows.json reader.
//  - Round trip: the places it reads, written and read again, are the same places, and writing
//    those gives the same bytes. (A scale that is not finite would be written as null; the
//    reader never gives one, since the JSON layer refuses numbers out of a double's range.)
//  - Places come only from a version-1 object that repeats none of its keys.

#include <cmath>

#include "fuzz_check.hpp"
#include "quorel/store/window_places.hpp"

namespace {

using quorel::fuzz::require;
namespace store = quorel::store;

std::string file_text(const store::WindowPlaces& places) {
  return quorel::base::json::to_file_text(store::window_places_document(places));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = quorel::fuzz::as_text(data, size);
  const store::WindowPlaces places = store::read_window_places(bytes);
  if (places.empty()) return 0;

  const auto doc = quorel::base::json::read(bytes);
  require(doc && doc->is_object(), "places come from an object");
  const auto* version = doc->find("version");
  require(version != nullptr && version->as_u64() == 1u, "of version 1");
  require(doc->count("version") == 1 && doc->count("main") <= 1 && doc->count("bubble") <= 1,
          "with no key of its own repeated");
  if (places.main) require(std::isfinite(places.main->scale), "a finite scale");

  const std::string text = file_text(places);
  const store::WindowPlaces again = store::read_window_places(text);
  require(again == places, "written places read back the same");
  require(file_text(again) == text, "and write the same bytes");
  return 0;
}
