/*
 * Parses JSON text on demand: the caller asks for a token, an element or a key, and the position
 * `at_` moves forward just far enough to answer. An opening bracket is returned as a token of its
 * own, after which the caller steps through the content with next_element or next_key until that
 * reports the end. These share next_item, which checks commas and closers with the help of
 * `just_opened_` and `depth_`. Errors take their line and column from `at_`, so where it stands
 * when one is raised matters.
 */
#include "core/json/text_reader.h"

#include <algorithm>
#include <charconv>

#include <fmt/core.h>

#include "core/base/text.h"
#include "core/base/utf8.h"

namespace pelmora::json {

// What differs between a list and an object in next_item: the closing character, and the errors
// for text that ends too soon and for a missing comma.
struct TextReader::Brackets {
  char closer;
  std::string_view unclosed;
  std::string_view no_comma;
};

namespace {

// Level 127 is still accepted by next, and level 128 is refused.
constexpr std::size_t kMaxDepth = 127;
constexpr std::string_view kEndInValue = "EOF while parsing a value";
constexpr std::string_view kEndInString = "EOF while parsing a string";
constexpr std::string_view kEndInList = "EOF while parsing a list";
constexpr std::string_view kEndInObject = "EOF while parsing an object";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";

bool is_leading_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_trailing_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

/// For a number that no double can hold: whether that is because it is too near to zero.
bool is_underflow(std::string_view number) {
  const std::size_t mark = std::min(number.find_first_of("eE"), number.size());
  const std::string_view exponent = trim_start(number.substr(mark), "eE+");
  const auto power = exponent.empty() ? 0 : parse_integer<std::int32_t>(exponent);
  // The exponent does not fit 32 bits, so its sign alone decides.
  if (!power) return exponent.starts_with('-');
  const auto point = static_cast<std::int64_t>(std::min(number.find('.'), mark));
  const auto first_digit = static_cast<std::int64_t>(number.find_first_of("123456789"));
  // Estimates the decimal place of the first nonzero digit. For "1e-400" that is 1 - 0 - 400 =
  // -399, so the number is too small; for "1e400" it is 401, so it is too large. In "0.001" the
  // digit lies behind the point and counts as 1 - 4 = -3.
  return point - first_digit + *power < 0;
}

}  // namespace

ReadResult<Token> TextReader::next() {
  auto token = read_token();
  if (depth_ > kMaxDepth) {
    // The bracket has been consumed, and malformed names the character after `at_`. Stepping back
    // makes the error point at the bracket itself.
    --at_;
    return malformed("recursion limit exceeded");
  }
  return token;
}

ReadResult<bool> TextReader::take_null() {
  skip_white_space();
  // Anything else stays unread for the next call; only white space before it is consumed.
  if (at_end() || text_[at_] != 'n') return false;
  TRY(read_word("null"));
  return true;
}

ReadResult<> TextReader::skip() {
  // A loop with its own stack, so the nesting limit need not apply.
  std::vector<Token::Kind> open;
  do {
    if (!open.empty()) {
      const bool more =
          open.back() == Token::Kind::Array ? TRY(next_element()) : TRY(next_key()).has_value();
      if (!more) {
        open.pop_back();
        // Goes to the loop condition, so closing the outermost bracket ends the skip without
        // reading another token.
        continue;
      }
    }
    // Calls read_token and not next, which would apply the limit. `depth_` still rises and falls
    // with the brackets and is back at its old value afterwards.
    const Token::Kind kind = TRY(read_token()).kind;
    if (kind != Token::Kind::Scalar) open.push_back(kind);
  } while (!open.empty());
  return {};
}

ReadResult<bool> TextReader::next_element() {
  return next_item({']', kEndInList, "expected `,` or `]`"});
}

ReadResult<> TextReader::close_array() {
  // Past the last element that is wanted, anything but the bracket is left over.
  skip_white_space();
  // Without this check, `[1 2]` would be reported as a missing comma. A comma passes, so that
  // next_element can tell a trailing one from a further element.
  if (!at_end() && text_[at_] != ']' && text_[at_] != ',') return malformed("trailing characters");
  if (TRY(next_element())) return malformed("trailing characters");
  return {};
}

ReadResult<std::optional<std::string>> TextReader::next_key() {
  // On true the key is up next, with white space already skipped. The member's value is left for
  // the caller to read or skip.
  if (!TRY(next_item({'}', kEndInObject, "expected `,` or `}`"}))) return std::nullopt;
  if (!take('"')) return malformed("key must be a string");
  std::string key = TRY(read_string());
  skip_white_space();
  if (!take(':')) return malformed(at_end() ? kEndInObject : "expected `:`");
  return key;
}

ReadResult<std::string> TextReader::next_digits() {
  skip_white_space();
  if (at_end()) return malformed(kEndInValue);
  if (text_[at_] == '-') return malformed("number out of range");
  const std::size_t start = at_;
  // A zero may only stand alone: "0" is taken, "07" is refused. The digits are returned as text,
  // so their number is not limited by an integer type.
  if (!take('0')) {
    TRY(read_digits());
  } else if (!at_end() && is_ascii_digit(text_[at_])) {
    return malformed("invalid number");
  }
  return std::string(text_.substr(start, at_ - start));
}

ReadResult<> TextReader::finish() {
  skip_white_space();
  if (!at_end()) return malformed("trailing characters");
  return {};
}

ReadResult<Token> TextReader::read_token() {
  skip_white_space();
  if (at_end()) return malformed(kEndInValue);
  const auto scalar = [](Value value) { return Token{Token::Kind::Scalar, std::move(value)}; };
  const char first = text_[at_];
  switch (first) {
    case '[':
    case '{':
      ++at_;
      ++depth_;
      // Tells the next call of next_item that this bracket's first item needs no comma.
      just_opened_ = true;
      return Token{first == '[' ? Token::Kind::Array : Token::Kind::Object};
    // read_string expects to start behind the opening quote.
    case '"': ++at_; return scalar(TRY(read_string()));
    case 'n': TRY(read_word("null")); return scalar(nullptr);
    case 't': TRY(read_word("true")); return scalar(true);
    case 'f': TRY(read_word("false")); return scalar(false);
    default:
      if (first != '-' && !is_ascii_digit(first)) return malformed("expected value");
      return scalar(TRY(read_number()));
  }
}

ReadResult<bool> TextReader::next_item(const Brackets& brackets) {
  // The flag is cleared even if the bracket closes at once. In `[[], 1]` the inner list uses it
  // up, so the outer one rightly asks for a comma before the 1.
  const bool is_first = std::exchange(just_opened_, false);
  skip_white_space();
  if (at_end()) return malformed(brackets.unclosed);
  if (take(brackets.closer)) {
    --depth_;
    return false;
  }
  if (is_first) return true;
  if (!take(',')) return malformed(brackets.no_comma);
  skip_white_space();
  if (at_end()) return malformed(kEndInValue);
  // Checked here because the closer would otherwise pass for the start of an item.
  if (text_[at_] == brackets.closer) return malformed("trailing comma");
  return true;
}

ReadResult<> TextReader::read_word(std::string_view word) {
  for (const char letter : word) {
    // Letters are taken singly so that the error names the first wrong one: for "nulx" that is
    // column 4.
    if (!take(letter)) return malformed(at_end() ? kEndInValue : "expected ident");
  }
  return {};
}

ReadResult<Value> TextReader::read_number() {
  const std::size_t start = at_;
  const bool negative = take('-');
  if (!take('0')) {
    TRY(read_digits());
  } else if (!at_end() && is_ascii_digit(text_[at_])) {
    return malformed("invalid number");
  }
  if (take('.')) TRY(read_digits());
  if (take('e') || take('E')) {
    if (!take('+')) take('-');
    TRY(read_digits());
  }

  // "-0" and integers beyond 64 bits become doubles.
  const std::string_view text = text_.substr(start, at_ - start);
  // Unsigned is tried first, so nonnegative integers up to 18446744073709551615 stay exact; the
  // signed attempt then serves the negative ones.
  if (const auto number = parse_integer<std::uint64_t>(text)) return *number;
  if (const auto number = parse_integer<std::int64_t>(text); number && *number != 0) return *number;
  double number = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), number).ec == std::errc{}) {
    return number;
  }
  // from_chars reports too large and too small alike as out of range. A tiny number is rounded to
  // zero and keeps its sign; a huge one is an error.
  if (is_underflow(text)) return negative ? -0.0 : 0.0;
  // Makes the error name the number's last character: column 5 for "1e999".
  --at_;
  return malformed("number out of range");
}

ReadResult<> TextReader::read_digits() {
  const std::size_t start = at_;
  while (!at_end() && is_ascii_digit(text_[at_])) ++at_;
  if (at_ == start) return malformed(at_end() ? kEndInValue : "invalid number");
  return {};
}

ReadResult<std::string> TextReader::read_string() {
  std::string content;
  const char* const end = text_.data() + text_.size();
  while (true) {
    const char* const start = text_.data() + at_;
    // A run ends at a quote, a backslash or a byte below 0x20, for which masking off the low five
    // bits leaves zero. Bytes of multi-byte characters have higher bits set and pass.
    const char* stop = start;
    while (stop != end && *stop != '"' && *stop != '\\' && (*stop & ~0x1F) != 0) ++stop;
    const std::string_view plain(start, stop);
    at_ += plain.size();
    if (at_end()) return malformed(kEndInString);
    // Checking run by run is enough, since a run is cut only at an ASCII byte or the end of the
    // text, and an ASCII byte is never part of a longer UTF-8 sequence.
    if (!is_valid_utf8(plain)) return malformed("invalid unicode code point");
    content += plain;

    if (take('"')) return content;
    if (!take('\\')) {
      return malformed(R"(control character (\u0000-\u001F) found while parsing a string)");
    }
    append_utf8(content, TRY(read_escape()));
  }
}

ReadResult<char32_t> TextReader::read_escape() {
  constexpr std::string_view kLetters = "\"\\/bfnrt";
  constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
  if (at_end()) return malformed(kEndInString);
  // The two tables match by index: `n` is at 5 in the first, and a line feed is at 5 in the
  // second.
  if (const std::size_t i = kLetters.find(text_[at_]); i != std::string_view::npos) {
    ++at_;
    return kMeanings[i];
  }
  if (!take('u')) return malformed("invalid escape");

  const char32_t first = TRY(read_hex_unit());
  // Half of a surrogate pair is no character and has no UTF-8 form, so a trailing half may not
  // come first, nor a leading one stay alone.
  if (is_trailing_surrogate(first)) return malformed(kLoneSurrogate);
  if (!is_leading_surrogate(first)) return first;
  if (!take('\\') || !take('u')) {
    return malformed(at_end() ? kEndInString : "unexpected end of hex escape");
  }
  const char32_t second = TRY(read_hex_unit());
  if (!is_trailing_surrogate(second)) return malformed(kLoneSurrogate);
  return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
}

ReadResult<char32_t> TextReader::read_hex_unit() {
  const std::string_view digits = text_.substr(at_, 4);
  if (digits.size() < 4) {
    // Moves to the end so that the error names the last character of the text.
    at_ = text_.size();
    return malformed(kEndInString);
  }
  const auto unit = parse_integer<std::uint16_t>(digits, 16);
  if (!unit) return malformed("invalid escape");
  at_ += digits.size();
  return *unit;
}

bool TextReader::take(char wanted) {
  if (at_end() || text_[at_] != wanted) return false;
  ++at_;
  return true;
}

void TextReader::skip_white_space() {
  // With nothing but white space left, the search gives npos, which is cut to the size; at_end
  // compares for equality and relies on `at_` never passing it.
  at_ = std::min(text_.find_first_not_of(" \t\n\r", at_), text_.size());
}

std::unexpected<ReadError> TextReader::refuse(std::string message) const {
  // The value at fault has been read, so the position is that of the last character consumed,
  // where malformed names the one after it.
  return std::unexpected(ReadError{ReadError::Kind::Data, message + position_after(at_)});
}

std::unexpected<ReadError> TextReader::malformed(std::string_view message) const {
  return std::unexpected(
      ReadError{ReadError::Kind::Syntax, std::string(message) + position_after(at_ + 1)});
}

/// Names the last character of the first `size` bytes.
std::string TextReader::position_after(std::size_t size) const {
  // A size beyond the text is cut, so an error at the end of input names the last character.
  const std::string_view read = text_.substr(0, size);
  const std::string_view before = read.substr(0, read.empty() ? 0 : read.size() - 1);
  const std::size_t line_start = before.rfind('\n') + 1;
  return fmt::format(" at line {} column {}", std::ranges::count(before, '\n') + 1,
                     before.size() - line_start + 1);
}

}  // namespace pelmora::json
