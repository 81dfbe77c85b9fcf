/*
 * Walks a TOML text from front to back and lists its headers, pairs and inline elements with their
 * byte offsets, without building a tree of values. The reading steps share the cursor `at_`, each
 * beginning where the one before it stopped. `header` sets the section that later pairs inherit,
 * while inline tables and arrays recurse through `add_with_value` and `items`. An entry is stored
 * before its contents, so a parent's index is lower than those of its items.
 */
#include "features/codex/toml/outline.h"

#include <algorithm>
#include <map>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "features/codex/toml/parser.h"

namespace pelmora::toml {
namespace {

/// As deep as the parser lets values nest.
constexpr std::size_t kMaxNesting = 256;

bool is_bare_key_byte(char c) {
  return is_ascii_alphanumeric(c) || c == '_' || c == '-';
}

bool is_foreign_key_byte(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || c == '+';
}

class Scanner {
 public:
  Scanner(std::string_view text, Reading reading)
      : text_(text),
        by_line_(reading == Reading::LineByLine),
        at_(text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0) {}

  std::vector<Entry> scan() && {
    while (at_ < text_.size()) {
      // Stepping over "#" is what makes line-by-line reading treat `# a = 1` as a live pair.
      skip_any_of(by_line_ ? " \t\r\n#" : " \t\r\n");
      if (peek() == '[') {
        header();
      } else {
        pair(section_, std::nullopt);
      }
      // Drops the rest of the line. After a pair that could not be read, this is also what moves
      // the cursor on, so that the loop ends.
      skip_until(by_line_ ? "\n#" : "\n");
    }
    return std::move(entries_);
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool at_quote() const { return peek() == '"' || peek() == '\''; }

  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  void skip_any_of(std::string_view bytes) {
    at_ = std::min(text_.find_first_not_of(bytes, at_), text_.size());
  }

  void skip_until(std::string_view bytes) {
    at_ = std::min(text_.find_first_of(bytes, at_), text_.size());
  }

  void skip_blanks() { skip_any_of(" \t"); }

  /// Skips what may stand between the items of an inline table or array.
  void skip_filler() {
    if (by_line_) return skip_blanks();
    for (skip_any_of(" \t\r\n"); peek() == '#'; skip_any_of(" \t\r\n")) skip_until("\n");
  }

  /// Reads a string and answers its content. One that is never closed ends with its line.
  Span string() {
    const char quote = peek();
    const std::string triple(3, quote);
    const bool multiline = text_.substr(at_).starts_with(triple);
    const std::string_view closer = std::string_view(triple).substr(0, multiline ? 3 : 1);
    at_ += closer.size();
    const std::size_t begin = at_;
    for (std::size_t i = begin; i < text_.size(); ++i) {
      if (text_[i] == '\n' && (!multiline || by_line_)) break;
      if (text_[i] == '\\' && quote == '"') {
        // A line break after a backslash is not skipped, so the test above still sees it and can
        // end the string.
        if (!text_.substr(i + 1).starts_with('\n')) ++i;
      } else if (text_.substr(i).starts_with(closer)) {
        // The content of a multi-line string may itself end in quotes.
        while (multiline && text_.substr(i + 1).starts_with(closer)) ++i;
        at_ = i + closer.size();
        return {begin, i};
      }
    }
    // The cursor still stands at `begin`, so an unclosed multi-line string is cut at the end of
    // its first line.
    skip_until("\r\n");
    return {begin, at_};
  }

  std::string quoted_key() {
    const std::size_t begin = at_;
    const std::string_view content = string().of(text_);
    if (!content.contains('\\')) return std::string(content);
    // Escapes are left to the parser, which gets the key, quotes included, as the value of a
    // one-line document. If it refuses, the raw content serves as the key.
    const auto decoded = parse("k=" + std::string(Span{begin, at_}.of(text_)));
    return decoded ? (*decoded)["k"].text().value_or("") : std::string(content);
  }

  /// Reads a dotted key and the blanks after it.
  Path key(Entry& entry) {
    Path keys;
    do {
      skip_blanks();
      if (at_quote()) {
        keys.emplace_back(quoted_key());
      } else {
        const std::size_t begin = at_;
        for (; is_bare_key_byte(peek()) || is_foreign_key_byte(peek()); ++at_) {
          if (is_foreign_key_byte(peek())) entry.has_foreign_bare_key = true;
        }
        if (at_ == begin) break;
        keys.emplace_back(Span{begin, at_}.of(text_));
      }
      skip_blanks();
    } while (take('.'));
    return keys;
  }

  void header() {
    Entry entry{.kind = Entry::Kind::Header, .span = {at_}};
    take('[');
    const bool adds_element = take('[');
    const Path keys = key(entry);
    take(']');
    if (adds_element) take(']');
    entry.span.end = at_;

    for (const Step& step : keys) {
      entry.path.push_back(step);
      // Counting comes before the look-up, so the first `[[a]]` gives {a, 0} and the second {a,
      // 1}; a later `[a.b]` then gives {a, 1, b}. The counter's key holds the outer indices, so an
      // array nested in a starts from 0 in each element of a.
      if (adds_element && &step == &keys.back()) ++array_sizes_[entry.path];
      if (const auto array = array_sizes_.find(entry.path); array != array_sizes_.end()) {
        entry.path.emplace_back(array->second - 1);
      }
    }
    section_ = entry.path;
    entries_.push_back(std::move(entry));
  }

  bool pair(const Path& table, std::optional<std::size_t> parent) {
    Entry entry{.path = table, .inherited = table.size(), .parent = parent, .span = {at_}};
    const Path keys = key(entry);
    // The last two are slips, after which the value is still recognisable.
    if (keys.empty() || !(take('=') || take(':') || at_quote())) return false;
    entry.path.insert(entry.path.end(), keys.begin(), keys.end());
    skip_blanks();
    add_with_value(std::move(entry));
    return true;
  }

  bool element(Path array, std::size_t position, std::size_t parent) {
    const std::size_t begin = at_;
    const std::size_t inherited = array.size();
    array.emplace_back(position);
    add_with_value({.kind = Entry::Kind::Element,
                    .path = std::move(array),
                    .inherited = inherited,
                    .parent = parent,
                    .span = {begin}});
    // At the end of the text nothing is read, and false stops `items`, which would otherwise loop
    // forever.
    return at_ > begin;
  }

  void add_with_value(Entry entry) {
    // An index and not a reference, because `items` adds to `entries_` and may move its storage.
    const std::size_t index = entries_.size();
    const std::size_t begin = at_;
    entries_.push_back(std::move(entry));
    if (at_quote()) {
      entries_[index].string = string();
    } else if ((peek() == '[' || peek() == '{') && nesting_ < kMaxNesting) {
      // Beyond `kMaxNesting` the branch below reads a bracket as plain text, which bounds the
      // recursion.
      items(index);
    } else {
      // Inside brackets a comma or a closer also ends the value; outside them only a line break or
      // a comment does.
      skip_until(entries_[index].parent ? "\r\n#,]}" : "\r\n#");
      while (at_ > begin && (text_[at_ - 1] == ' ' || text_[at_ - 1] == '\t')) --at_;
    }
    entries_[index].value = {begin, at_};
    entries_[index].span.end = at_;
  }

  /// Reads the inline table or array that is the value of the entry `owner`.
  void items(std::size_t owner) {
    const Path path = entries_[owner].path;
    const bool is_array = text_[at_++] == '[';
    ++nesting_;
    for (std::size_t position = 0;; ++position) {
      skip_filler();
      if (take(is_array ? ']' : '}')) break;
      const std::size_t item = entries_.size();
      if (!(is_array ? element(path, position, owner) : pair(path, owner))) break;
      skip_filler();
      // The comma goes to `item` and not to the last entry, which may lie deeper when the item is
      // itself a table or array.
      if (take(',')) entries_[item].comma = at_ - 1;
    }
    --nesting_;
  }

  std::string_view text_;
  bool by_line_;
  std::size_t at_;
  std::size_t nesting_ = 0;
  Path section_;
  std::map<Path, std::size_t> array_sizes_;
  std::vector<Entry> entries_;
};

}  // namespace

std::vector<Entry> outline(std::string_view text, Reading reading) {
  return Scanner(text, reading).scan();
}

std::size_t line_number(std::string_view text, std::size_t offset) {
  return 1 + static_cast<std::size_t>(std::ranges::count(text.substr(0, offset), '\n'));
}

}  // namespace pelmora::toml
