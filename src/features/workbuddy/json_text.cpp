#include "features/workbuddy/json_text.h"

#include "core/json/json.h"

namespace pelmora::workbuddy {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::size_t skip_blanks(const std::string& text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

namespace {

std::size_t string_end(const std::string& text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

std::size_t value_end(const std::string& text, std::size_t at) {
  if (text[at] == '"') return string_end(text, at);
  if (text[at] != '{' && text[at] != '[') {
    while (at < text.size() && !is_blank(text[at]) && text[at] != ',' && text[at] != ']' &&
           text[at] != '}') {
      ++at;
    }
    return at;
  }
  int depth = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      at = string_end(text, at) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return at + 1;
    }
  }
  return text.size();
}

}  // namespace

std::vector<Span> children(const std::string& text, std::size_t open, std::size_t& close,
                           std::vector<std::string>* keys) {
  std::vector<Span> found;
  std::size_t at = skip_blanks(text, open + 1);
  while (at < text.size() && text[at] != ']' && text[at] != '}') {
    if (keys) {
      const std::size_t key_end = string_end(text, at);
      keys->push_back(json::parse<std::string>(text.substr(at, key_end - at)).value_or(""));
      at = skip_blanks(text, skip_blanks(text, key_end) + 1);  // Past the colon.
    }
    const std::size_t end = value_end(text, at);
    found.push_back({at, end});
    at = skip_blanks(text, end);
    if (at < text.size() && text[at] == ',') at = skip_blanks(text, at + 1);
  }
  close = at;
  return found;
}

std::optional<Span> member(const std::string& text, std::string_view key) {
  const std::size_t open = skip_blanks(text, 0);
  std::size_t close = 0;
  std::vector<std::string> keys;
  const auto values = children(text, open, close, &keys);
  // The last of repeated keys is the one that readers keep.
  for (std::size_t i = values.size(); i-- > 0;) {
    if (keys[i] == key) return values[i];
  }
  return std::nullopt;
}

}  // namespace pelmora::workbuddy
