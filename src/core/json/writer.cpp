/*
 * Appends JSON to one string, with `place_` and `depth_` deciding what goes between the items.
 * Scalars, strings and opening brackets pass through `begin_item`, which puts the comma and the
 * line break in front. A key then marks that its value comes next, so that the value gets neither.
 * Prepared keys in the compact style bypass this and keep `place_` up to date themselves. Opening
 * and closing calls have to match, as nothing here checks them.
 */
#include "core/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/core.h>

#include "core/base/text.h"
#include "core/base/utf8.h"

namespace pelmora::json {
namespace {

constexpr std::size_t kFirstRoom = 1024;

/// The shortest digits that read back as `number`: positional from 0.00001 up to below 1e+16.
std::string format_double(double number) {
  std::array<char, 32> buffer;
  const std::string_view scientific(
      buffer.data(), std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(number),
                                   std::chars_format::scientific)
                         .ptr);
  // For 1500 the text is `1.5e+03`, which splits into `1.5` and 3. The scientific format writes an
  // `e` for every finite number, and a `Value` holds no other doubles.
  const auto [mantissa, power] = *split_once(scientific, "e");
  const int exponent = *parse_integer<int>(trim_start(power, "+"));
  const std::string_view sign = std::signbit(number) ? "-" : "";
  // Formatting the parsed exponent drops its leading zero: 1e-7 arrives as `1e-07` and leaves as
  // `1e-7`.
  if (exponent < -5 || exponent > 15) return fmt::format("{}{}e{:+}", sign, mantissa, exponent);

  std::string digits = replace_all(mantissa, ".", "");
  // 0.00015 is 1.5e-4: `15` becomes `000015`, and the point goes in after the first digit.
  if (exponent < 0) digits.insert(0, static_cast<std::size_t>(-exponent), '0');
  const auto whole = static_cast<std::size_t>(std::max(exponent, 0)) + 1;
  // Zeros fill up to the point and one place beyond it: 1500 has the digits `15` and four whole
  // places, so it becomes `15000` and then `1500.0`.
  if (digits.size() <= whole) digits.resize(whole + 1, '0');
  return fmt::format("{}{}", sign, digits.insert(whole, "."));
}

void append_escape(std::string& out, char c) {
  constexpr std::string_view kMeanings = "\"\\\b\f\n\r\t";
  constexpr std::string_view kLetters = "\"\\bfnrt";
  const std::size_t i = kMeanings.find(c);
  out += '\\';
  // The unary plus turns the character into an int, so that 0x1F is written as the hex digits
  // `001f`.
  out += i != std::string_view::npos ? std::string(1, kLetters[i]) : fmt::format("u{:04x}", +c);
}

void append_quoted(std::string& out, std::string_view text) {
  if (is_plain_text(text)) {
    out.reserve(out.size() + text.size() + 2);
    out.append(1, '"').append(text).append(1, '"');
    return;
  }
  if (!is_valid_utf8(text)) return append_quoted(out, utf8_lossy(text));
  out += '"';
  const char* plain = text.data();
  const char* const end = plain + text.size();
  for (const char* at = plain; at != end; ++at) {
    // Bytes from 0x80 up are copied whether char is signed or not, since a bit above the low five
    // is set in both cases. Only control characters below 0x20 have none.
    if (*at != '"' && *at != '\\' && (*at & ~0x1F) != 0) continue;
    out.append(plain, at);
    append_escape(out, *at);
    plain = at + 1;
  }
  out.append(plain, end);
  out += '"';
}

}  // namespace

void Writer::value(const Value& value) {
  if (const auto text = value.as_string()) {
    string(*text);
  } else if (const Array* elements = value.as_array()) {
    open_array();
    for (const Value& element : *elements) this->value(element);
    close_array();
  } else if (const Object* members = value.as_object()) {
    open_object();
    for (const auto& [name, member] : *members) {
      key(name);
      this->value(member);
    }
    close_object();
  } else if (const auto flag = value.as_bool()) {
    word(*flag ? "true" : "false");
  } else if (const auto natural = value.as_u64()) {
    integer(*natural);
  } else if (const auto negative = value.as_i64()) {
    integer(*negative);
  } else if (const auto number = value.as_double()) {
    // `as_double` also answers for integers, so both integer branches have to come first, or 1
    // would be written as `1.0`.
    word(format_double(*number));
  } else {
    word("null");
  }
}

void Writer::integer(std::int64_t number) {
  std::array<char, 24> digits;
  word({digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr});
}

void Writer::integer(std::uint64_t number) {
  std::array<char, 24> digits;
  word({digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr});
}

void Writer::integer(Uint128 number) {
  // The largest 128-bit number has 39 digits. They are filled in from the back, and the loop runs
  // once even for 0.
  std::array<char, 40> digits;
  auto* first = digits.end();
  do {
    *--first = static_cast<char>('0' + static_cast<int>(number % 10));
    number /= 10;
  } while (number != 0);
  word({first, digits.end()});
}

void Writer::string(std::string_view text) {
  begin_item();
  append_quoted(text_, text);
}

void Writer::key(std::string_view key) {
  string(key);
  text_ += style_ == Style::Pretty ? ": " : ":";
  // Has to follow `string`, which leaves AfterItem behind; with that, the value would get a comma
  // in front.
  place_ = Place::AfterKey;
}

namespace {

constexpr std::string_view kNull = "null";

}  // namespace

PreparedKey::PreparedKey(std::string_view key) : key_(key), compact_(",") {
  append_quoted(compact_, key);
  compact_.append(":").append(kNull);
}

void Writer::key(const PreparedKey& key) {
  if (style_ != Style::Compact) return this->key(key.key_);
  const std::size_t comma = place_ == Place::AfterItem ? 0 : 1;
  // For the key `id` the prepared text is `,"id":null`, ten bytes. A first member takes five bytes
  // from offset 1, `"id":`, and a later one six from offset 0.
  text_.append(key.compact_, comma, key.compact_.size() - kNull.size() - comma);
  place_ = Place::AfterKey;
}

void Writer::null_member(const PreparedKey& key) {
  if (style_ != Style::Compact) {
    this->key(key.key_);
    return null();
  }
  const std::size_t comma = place_ == Place::AfterItem ? 0 : 1;
  text_.append(key.compact_, comma);
  place_ = Place::AfterItem;
}

void Writer::word(std::string_view text) {
  begin_item();
  text_ += text;
}

void Writer::open(char bracket) {
  // A record of a few dozen fields fits at once, rather than growing through six sizes to it.
  if (depth_ == 0 && text_.capacity() < kFirstRoom) text_.reserve(kFirstRoom);
  // Comes before the depth grows, so that the bracket is indented as an item of its parent.
  begin_item();
  text_ += bracket;
  ++depth_;
  place_ = Place::First;
}

void Writer::close(char bracket) {
  // Lowered before the line break, so that the closing bracket lines up with the parent's items.
  // An empty container gets no break and stays `[]`.
  --depth_;
  if (place_ != Place::First) break_line();
  text_ += bracket;
  place_ = Place::AfterItem;
}

void Writer::begin_item() {
  if (place_ == Place::AfterItem) text_ += ',';
  if (style_ == Style::Pretty && place_ != Place::AfterKey && depth_ > 0) break_line();
  place_ = Place::AfterItem;
}

void Writer::break_line() {
  if (style_ == Style::Pretty) text_.append("\n").append(2 * depth_, ' ');
}

}  // namespace pelmora::json
