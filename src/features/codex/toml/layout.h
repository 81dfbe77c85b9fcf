#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "features/codex/toml/outline.h"

namespace pelmora::toml {

/// Decides where in a valid document's text an edit goes. Each operation answers the new text and
/// leaves the layout as it is. `Document` verifies the result; use that.
///
/// Whatever an insertion adds, the removal of the same path takes away again, to the byte.
class Layout {
 public:
  using PathView = std::span<const Step>;

  explicit Layout(std::string_view text);

  /// `path` is written after "=" or as an element, not as sections or dotted keys.
  bool is_inline(PathView path) const;
  /// `path` is, or lies within, an inline table or array, where no section can reach.
  bool is_enclosed(PathView path) const;
  /// A key of `table` can be added without a new header.
  bool takes_keys(PathView table) const;
  /// The lines of `path`, when it is written as sections and nothing else.
  std::optional<std::string> sections_of(PathView path) const;

  /// `header` and a line for each member.
  std::string section(std::string_view header, const Table& members) const;

  /// Needs `is_inline(path)`.
  std::string replace_value(PathView path, const Value& value) const;
  /// The same with the value's text as it is to stand.
  std::string replace_written_value(PathView path, std::string_view written) const;
  /// The text of an inline value, as it is written.
  std::optional<std::string_view> written_value(PathView path) const;
  /// Puts `lines` where the first of `path`'s sections is. Needs `sections_of(path)`.
  std::string replace_sections(PathView path, std::string_view lines) const;
  /// Adds `path` to its ancestor `container`: an inline array, or a table that `takes_keys`.
  std::string add_item(PathView container, PathView path, const Value& value) const;
  /// Adds `lines` after the sections most closely related to `path`, else at the end.
  std::string add_section(PathView path, std::string_view lines) const;
  std::string remove(PathView path) const;

 private:
  struct Splice {
    Span replaced;
    std::string text = {};
  };

  const Entry* find(PathView path) const;
  const Entry* last_item_of(PathView container) const;
  /// The entries of `path` and below, without those that another of them contains.
  std::vector<const Entry*> outermost(PathView path) const;

  std::size_t line_start(std::size_t offset) const;
  std::size_t next_line(std::size_t offset) const;
  /// The first byte other than blanks on the line at `start`; '\n' for an empty line.
  char first_on_line(std::size_t start) const;
  /// A pair's lines, or a header's up to the last pair under it.
  Span lines_of(const Entry& entry) const;
  std::size_t after_trailing_comments(std::size_t section_end) const;
  std::size_t before_first_section() const;

  std::vector<Splice> removal(PathView path) const;
  void remove_item(const Entry& item, std::vector<Splice>& splices) const;
  std::string insert(std::size_t offset, std::string text) const;
  std::string apply(std::vector<Splice> splices) const;

  /// Ends with a line break even if the file does not, so that no last line is special.
  std::string text_;
  std::size_t first_byte_;
  std::string_view line_break_;
  bool padded_;
  std::vector<Entry> entries_;
};

}  // namespace pelmora::toml
