// The translation model document (model.json), as downloaded, cached and read back.

#include "catalog_check.hpp"

// The model file's size limit and its read, store, load and compare steps go to check_catalog,
// which does the checking. Equality is the == of ModelFileV1, so no member list is kept here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace store = quorel::store;
  quorel::fuzz::check_catalog(
      quorel::fuzz::as_text(data, size), store::kModelFileMaxBytes,
      [](std::string_view b) { return store::read_model_file(b); },
      [](const store::Path& p, std::string_view b, store::Files& f) {
        return store::store_model_file(p, b, f);
      },
      [](const store::Path& p, store::Files& f) { return store::load_cached_model_file(p, f); },
      [](const store::ModelFileV1& a, const store::ModelFileV1& b) { return a == b; });
  return 0;
}
