#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.h"

namespace pelmora::json {

enum class Style {
  /// No white space at all.
  Compact,
  /// Two blanks a level and ": " after a key; no final line end.
  Pretty,
};

/// Printable ASCII but the quote and the backslash: what most keys and values hold whole, and what
/// a JSON text holds as it stands between its quotes.
constexpr bool is_plain_text(std::string_view text) {
  bool plain = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    plain &= byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
  }
  return plain;
}

/// A key as the compact style writes it, quoted once for all the objects that have it.
class PreparedKey {
 public:
  explicit PreparedKey(std::string_view key);

 private:
  friend class Writer;
  std::string_view key_;
  /// `,"key":null`, of which the key is all but the comma and the null.
  std::string compact_;
};

/// A count or a time that JSON text may give in up to 128 bits.
using Uint128 = unsigned __int128;

/// Builds JSON text. Hashes are taken over this text, so its every detail is fixed: the fewest
/// escapes that JSON allows, and doubles in their shortest form with a point or an exponent.
/// Writing cannot fail: broken UTF-8 becomes U+FFFD and a non-finite double becomes null.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  void value(const Value& value);
  void string(std::string_view text);
  /// The same as `value` with such a value, without building one.
  void integer(std::int64_t number);
  void integer(std::uint64_t number);
  void integer(Uint128 number);
  void null() { word("null"); }

  void open_array() { open('['); }
  void close_array() { close(']'); }
  void open_object() { open('{'); }
  void key(std::string_view key);
  void key(const PreparedKey& key);
  /// The key with a null, as `key` and `null` write them.
  void null_member(const PreparedKey& key);
  void close_object() { close('}'); }

  Style style() const { return style_; }
  /// In the compact style, an item of at most `room` bytes, which `write` puts down from the
  /// pointer that it is given, returning the end of what it wrote: in one piece, rather than an
  /// append for each of its parts.
  template <class Write>
  void item_in_place(std::size_t room, Write&& write) {
    begin_item();
    const std::size_t before = text_.size();
    text_.resize_and_overwrite(before + room, [&](char* data, std::size_t) {
      return static_cast<std::size_t>(std::forward<Write>(write)(data + before) - data);
    });
  }

  std::string text() && { return std::move(text_); }

 private:
  enum class Place { First, AfterKey, AfterItem };

  void word(std::string_view text);
  void open(char bracket);
  void close(char bracket);
  void begin_item();
  void break_line();

  Style style_;
  std::string text_;
  std::size_t depth_ = 0;
  Place place_ = Place::First;
};

}  // namespace pelmora::json
