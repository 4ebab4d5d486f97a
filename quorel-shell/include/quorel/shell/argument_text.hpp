#pragma once
// The JSON text of a page call's arguments. It may hold an API key, so every buffer it owned is
// overwritten with zeros before it goes back to the allocator, and the text moves, never copies.

#include <string>
#include <string_view>
#include <utility>

#include "quorel/base/secret_bytes.hpp"

namespace quorel::shell {

class ArgumentText {
 public:
  ArgumentText() = default;
  // Takes the string's buffer; what a short string kept in place is wiped in the source.
  ArgumentText(std::string&& text) noexcept : text_(std::move(text)) { wipe(text); }
  ArgumentText(const char* text) : text_(text) {}
  ArgumentText(ArgumentText&& o) noexcept : text_(std::move(o.text_)) { wipe(o.text_); }
  ArgumentText& operator=(ArgumentText&& o) noexcept {
    if (this != &o) {
      wipe(text_);
      text_ = std::move(o.text_);
      wipe(o.text_);
    }
    return *this;
  }
  ArgumentText(const ArgumentText&) = delete;
  ArgumentText& operator=(const ArgumentText&) = delete;
  ~ArgumentText() { wipe(text_); }

  std::string_view view() const { return text_; }
  // For readers that want a string; never copy it.
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  // The whole capacity, so also what a shorter text left behind; `s` stays a valid empty string.
  static void wipe(std::string& s) noexcept {
    base::secure_zero(s.data(), s.capacity());
    s.clear();
  }

  std::string text_;
};

}  // namespace quorel::shell
