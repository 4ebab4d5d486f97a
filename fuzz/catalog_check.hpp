#pragma once
// What the two catalog targets check: a downloaded document becomes the cache exactly when its
// reader takes it, byte for byte, and the cache then loads as the same value; a refused one
// writes nothing.

#include <string_view>

#include "fuzz_check.hpp"
#include "quorel/store/catalog_files.hpp"
#include "quorel/store/crash_files.hpp"

namespace quorel::fuzz {

template <class Read, class Store, class Load, class Same>
void check_catalog(std::string_view bytes, std::size_t limit, Read read, Store store, Load load,
                   Same same) {
  const store::Path path = "/data/catalog.json";
  store::CrashFiles files;
  const auto value = read(bytes);
  const auto stored = store(path, bytes, files);
  require(stored.has_value() == value.has_value(), "stored exactly when the reader takes it");
  if (bytes.size() > limit) require(!value, "a document over the limit is refused");
  if (!value) {
    require(files.files().empty(), "a refused document writes nothing");
    return;
  }
  require(same(*stored, *value), "the stored value is the one read");
  require(files.contents(path) == bytes, "the cache holds the document byte for byte");
  const auto cached = load(path, files);
  require(cached && same(*cached, *value), "the cache loads as the same value");
}

}  // namespace quorel::fuzz
