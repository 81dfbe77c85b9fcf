#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "features/codex/toml/value.h"

namespace pelmora::toml {

/// A TOML file that can be edited without disturbing what the edit does not name: comments, order,
/// quoting, line breaks and a byte order mark all stay.
///
/// An edit splices the text, parses it again and compares the outcome with what was asked for. If
/// they differ it fails and changes nothing. An edit that asks for what is already there leaves
/// the text alone. Every edit invalidates references into `root()`.
class Document {
 public:
  /// An empty file.
  Document() = default;

  static Result<Document> parse(std::string text);

  const std::string& text() const { return text_; }
  const Value& root() const { return root_; }
  const Value& operator[](const Step& step) const { return root_[step]; }

  /// Whether `path` is written after "=", as `a = { b = 1 }` is and `[a]` is not.
  bool is_inline(const Path& path) const;

  /// Writes `key = value`, in the place of the old value or after the last key of its table.
  /// Missing tables on the way are made. Fails when the path leads through something else.
  Result<> set(const Path& path, const Value& value);

  /// Replaces or adds a whole table: as a `[section]`, unless it has to be or already is inline.
  Result<> set_table(const Path& path, const Table& members);

  /// Adds a table to the array at `path`: as a `[[section]]`, unless the array is inline.
  Result<> append_table(const Path& path, const Table& members);

  /// Removes `path` wherever in the file its parts are. A table that was written only as a part of
  /// longer names goes with the last of them. Succeeds when there is nothing to remove.
  Result<> remove(const Path& path);

  /// A document of nothing but the table at `path`, comments included where it is written as
  /// sections. `path` holds keys only.
  std::string excerpt(const Path& path) const;

  /// `set_table` from an `excerpt` of the same path, keeping its wording where that is possible.
  Result<> restore(const Path& path, std::string_view excerpt);

 private:
  /// Sets `path`, written as `sections` if those are given and can stand there.
  Result<> write(const Path& path, const Value& value, std::string_view sections);
  std::string text_with(const Path& path, const Value& value, std::string_view sections) const;

  std::string text_;
  Value root_ = Table{};
};

}  // namespace pelmora::toml
