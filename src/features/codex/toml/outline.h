#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "features/codex/toml/value.h"

namespace pelmora::toml {

/// The bytes from `begin` up to `end`.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;

  std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
  auto operator<=>(const Span&) const = default;
};

/// Where one thing stands in the text.
struct Entry {
  enum class Kind {
    Header,  ///< `[a.b]` or `[[a.b]]`
    Pair,    ///< `a.b = 1`, on a line of its own or inside an inline table
    Element  ///< of an inline array
  };

  Kind kind = Kind::Pair;
  /// From the root, with the index of each array on the way.
  Path path;
  /// How many steps of `path` the enclosing section, inline table or array gives.
  std::size_t inherited = 0;
  /// The entry whose inline table or array holds this one.
  std::optional<std::size_t> parent;
  /// Without the blanks and the comment around it.
  Span span;
  Span value;
  /// What stands between the quotes, when the value is a string.
  std::optional<Span> string;
  /// The comma that follows inside an inline table or array.
  std::optional<std::size_t> comma;
  bool has_foreign_bare_key = false;
};

enum class Reading {
  AsWritten,
  /// No value goes past the end of its line and comments are read as if they were live. Finds
  /// what an unclosed bracket or a "#" hides.
  LineByLine
};

/// Lays out a text, in order. Exact for valid TOML; of any other text it makes what it can, so it
/// never fails and says nothing about validity.
std::vector<Entry> outline(std::string_view text, Reading reading = Reading::AsWritten);

/// The line that holds `offset`, counted from 1.
std::size_t line_number(std::string_view text, std::size_t offset);

}  // namespace pelmora::toml
