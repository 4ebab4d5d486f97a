/*
 * Turns the places of the main window and the bubble into a small JSON document and back. Saving
 * builds the document and hands its text to write_file_atomically; loading reads the bytes, parses
 * them, then checks the version and both places. Reading is all or nothing: a file that cannot be
 * read, or that holds one bad place, gives empty WindowPlaces and no error, while a failed save is
 * reported as SettingsUnavailable.
 */
#include "quorel/store/window_places.hpp"

#include <array>
#include <limits>

#include "json_reading.hpp"

namespace quorel::store {

namespace {

using base::json::OrderedJson;
using base::json::Value;

// The values of a place, by key (each exactly once) or by position; none when one is missing
// or repeated.
template <std::size_t N>
std::optional<std::array<const Value*, N>> place_values(
    const Value& v, const std::array<std::string_view, N>& keys) {
  // The pointers refer into `v`, so the result is usable only while that document lives.
  std::array<const Value*, N> values{};
  if (v.is_array()) {
    // By position the count must match exactly: a bubble given as [10, 20] is read, [10] or [10,
    // 20, 30] is not.
    if (v.items().size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) values[i] = &v.items()[i];
    return values;
  }
  if (!v.is_object()) return std::nullopt;
  bool repeated = false;
  for (std::size_t i = 0; i < N; ++i) {
    values[i] = detail::single_member(v, keys[i], repeated);
    if (values[i] == nullptr) return std::nullopt;
  }
  return values;
}

// `v` is dereferenced unchecked: callers pass pointers from place_values, which are non-null once
// it succeeds. Negative positions are accepted, down to the 32-bit minimum.
std::optional<std::int32_t> coordinate(const Value* v) {
  const auto n = detail::read_signed(*v, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
  if (!n) return std::nullopt;
  return static_cast<std::int32_t>(*n);
}

std::optional<std::uint32_t> size(const Value* v) {
  const auto n = detail::read_unsigned(*v, std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<MainPlace> read_main(const Value& v) {
  // The key order also fixes the order by position: [10, 20, 300, 200, 1.5] is x 10, y 20, width
  // 300, height 200, scale 1.5. It must match the binding below, and changing it would change what
  // existing arrays mean.
  const auto values = place_values<5>(v, {"x", "y", "width", "height", "scale"});
  if (!values) return std::nullopt;
  const auto& [x, y, width, height, scale] = *values;
  const auto px = coordinate(x);
  const auto py = coordinate(y);
  const auto w = size(width);
  const auto h = size(height);
  if (!px || !py || !w || !h || !scale->is_number()) return std::nullopt;
  return MainPlace{*px, *py, *w, *h, scale->number().f64};
}

std::optional<BubblePlace> read_bubble(const Value& v) {
  const auto values = place_values<2>(v, {"x", "y"});
  if (!values) return std::nullopt;
  const auto px = coordinate((*values)[0]);
  const auto py = coordinate((*values)[1]);
  if (!px || !py) return std::nullopt;
  return BubblePlace{*px, *py};
}

// Absent or null is no place; `ok` turns false when the place is given but cannot be read.
template <class Place, class Reader>
std::optional<Place> optional_place(const Value& doc, std::string_view key, Reader read, bool& ok) {
  bool repeated = false;
  const Value* v = detail::single_member(doc, key, repeated);
  if (repeated) ok = false;
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto place = read(*v);
  if (!place) ok = false;
  return place;
}

}  // namespace

Path windows_file_path(const Path& data_folder) { return data_folder / kWindowsFileName; }

// A missing place is written as null, which optional_place reads back as no place, so an empty
// half survives the round trip.
OrderedJson window_places_document(const WindowPlaces& places) {
  OrderedJson doc = OrderedJson::object();
  doc["version"] = 1;
  if (places.main) {
    OrderedJson m = OrderedJson::object();
    m["x"] = places.main->x;
    m["y"] = places.main->y;
    m["width"] = places.main->width;
    m["height"] = places.main->height;
    m["scale"] = base::json::f64_number(places.main->scale);
    doc["main"] = std::move(m);
  } else {
    doc["main"] = nullptr;
  }
  if (places.bubble) {
    OrderedJson b = OrderedJson::object();
    b["x"] = places.bubble->x;
    b["y"] = places.bubble->y;
    doc["bubble"] = std::move(b);
  } else {
    doc["bubble"] = nullptr;
  }
  return doc;
}

WindowPlaces read_window_places(std::string_view bytes) {
  const auto doc = base::json::read(bytes);
  if (!doc || !doc->is_object()) return {};
  bool repeated = false;
  const Value* version = detail::single_member(*doc, "version", repeated);
  if (version == nullptr ||
      !detail::read_unsigned(*version, std::numeric_limits<std::uint32_t>::max())) {
    return {};
  }
  bool ok = true;
  WindowPlaces places;
  places.main = optional_place<MainPlace>(*doc, "main", read_main, ok);
  places.bubble = optional_place<BubblePlace>(*doc, "bubble", read_bubble, ok);
  // One unreadable place drops the other too: a valid main beside a bubble of [5] gives neither. A
  // version other than 1 ends the same way.
  if (!ok || detail::read_unsigned(*version) != 1u) return {};
  return places;
}

WindowPlaces load_window_places(const Path& path, Files& files) {
  const auto bytes = read_file(files, path);
  if (!bytes) return {};
  return read_window_places(*bytes);
}

core::StoreOutcome save_window_places(const Path& path, const WindowPlaces& places, Files& files) {
  const std::string text = base::json::to_file_text(window_places_document(places));
  if (!write_file_atomically(path, text, files)) {
    return std::unexpected(core::ErrorCode::SettingsUnavailable);
  }
  return {};
}

}  // namespace quorel::store
