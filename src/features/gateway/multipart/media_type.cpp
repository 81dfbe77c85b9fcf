/*
 * Parses header values such as `text/plain; charset=utf-8` and writes them back as text. Both
 * public parsers share one function, which moves a Cursor over the text for the type, the subtype
 * where one is wanted, and then the parameters. Types and parameter names are lowered to ASCII
 * lower case, while parameter values keep their case. `MediaType::text()` goes the other way and
 * quotes the values that need it.
 */
#include "features/gateway/multipart/media_type.h"

#include <algorithm>

#include "core/base/text.h"

namespace pelmora::gateway {
namespace {

// Takes an unsigned char so that bytes from 0x80 up compare as large values; they are not token
// characters.
bool is_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

/// Reads a header value piece by piece.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ == text_.size(); }
  void skip_blanks() {
    while (!at_end() && is_blank(text_[at_])) ++at_;
  }
  // Moves on only when the character matches, so a caller can try something else at the same
  // place.
  bool take(char c) {
    if (at_end() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // None when no token character stands here; the cursor then has not moved. Blanks are not
  // skipped.
  std::optional<std::string> token() {
    const std::size_t start = at_;
    while (!at_end() && is_token_char(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ == start) return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }
  /// A quoted string without its quotes and escapes. Any byte but a control may stand inside.
  std::optional<std::string> quoted() {
    std::string value;
    if (!take('"')) return std::nullopt;
    while (!at_end()) {
      const char c = text_[at_++];
      if (c == '"') return value;
      // The byte after a backslash is taken as it is, so `"a\"b"` gives `a"b`.
      if (c == '\\') {
        if (at_end()) return std::nullopt;
        value += text_[at_++];
      } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        return std::nullopt;
      } else {
        value += c;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Blanks may stand around ";" but not around "=": `a=b ; c=d` is read, `a = b` is refused.
bool read_parameters(Cursor& cursor, MediaType& out) {
  while (true) {
    cursor.skip_blanks();
    if (cursor.at_end()) return true;
    if (!cursor.take(';')) return false;
    cursor.skip_blanks();
    if (cursor.at_end()) return true;  // A trailing ";" is common enough to allow.
    auto name = cursor.token();
    if (!name || !cursor.take('=')) return false;
    auto value = cursor.quoted();
    // Without an opening quote `quoted()` consumes nothing, so the token starts at the same place.
    if (!value) value = cursor.token();
    if (!value) return false;
    // A repeated name is kept as a further entry; `parameter()` finds the first.
    out.parameters.emplace_back(to_ascii_lower(*name), std::move(*value));
  }
}

// Without a subtype a "/" is not consumed, so `a/b` then fails in `read_parameters`, which expects
// ";" or the end.
std::optional<MediaType> parse(std::string_view text, bool with_subtype) {
  Cursor cursor(text);
  cursor.skip_blanks();
  MediaType out;
  auto type = cursor.token();
  if (!type) return std::nullopt;
  out.type = to_ascii_lower(*type);
  if (with_subtype) {
    auto subtype = cursor.take('/') ? cursor.token() : std::nullopt;
    if (!subtype) return std::nullopt;
    out.subtype = to_ascii_lower(*subtype);
  }
  if (!read_parameters(cursor, out)) return std::nullopt;
  return out;
}

}  // namespace

// Names are compared exactly and stored in lower case, so `name` must be in lower case. The view
// points into this object.
std::optional<std::string_view> MediaType::parameter(std::string_view name) const {
  const auto found =
      std::ranges::find(parameters, name, &std::pair<std::string, std::string>::first);
  if (found == parameters.end()) return std::nullopt;
  return found->second;
}

std::string MediaType::text() const {
  std::string out = type;
  if (!subtype.empty()) out += '/' + subtype;
  for (const auto& [name, value] : parameters) {
    out += "; " + name + '=';
    // An empty value has to be quoted, because a token needs at least one character.
    if (!value.empty() && std::ranges::all_of(value, [](char c) {
          return is_token_char(static_cast<unsigned char>(c));
        })) {
      out += value;
      continue;
    }
    out += '"';
    for (const char c : value) {
      // Quotes and backslashes get the escape that `Cursor::quoted()` takes off again.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::optional<MediaType> parse_media_type(std::string_view text) {
  return parse(text, true);
}

// The subtype stays empty, so `text()` writes no "/".
std::optional<MediaType> parse_disposition(std::string_view text) {
  return parse(text, false);
}

}  // namespace pelmora::gateway
