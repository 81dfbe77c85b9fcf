/*
 * Carries out edits of a TOML file by splicing its text, then parsing the outcome and comparing it
 * with a separately edited value tree. The text and its tree are replaced together, by moving in a
 * freshly parsed document, so they keep matching and a refused edit leaves both alone. Setting and
 * appending go through write(), for which text_with() picks the splice. remove() compares on its
 * own, because tables that were only implied may vanish along with the path.
 */
#include "features/codex/toml/document.h"

#include "features/codex/toml/layout.h"
#include "features/codex/toml/parser.h"

namespace pelmora::toml {
namespace {

using PathView = Layout::PathView;

// `path` must not be empty, or the size wraps around. Callers check that first.
PathView parent_of(PathView path) {
  return path.first(path.size() - 1);
}

std::string header_of(PathView path) {
  return "[" + dotted_key(path) + "]";
}

std::unexpected<Error> cannot_edit(PathView path) {
  return fail("无法修改配置项 " + dotted_key(path));
}

bool is_empty_container(const Value& value) {
  return value == Table{} || value == Array{};
}

}  // namespace

Result<Document> Document::parse(std::string text) {
  Document document;
  document.root_ = TRY(toml::parse(text));
  document.text_ = std::move(text);
  return document;
}

bool Document::is_inline(const Path& path) const {
  return Layout(text_).is_inline(path);
}

Result<> Document::set(const Path& path, const Value& value) {
  return write(path, value, {});
}

Result<> Document::set_table(const Path& path, const Table& members) {
  // A path that ends in an index names one element of an array of tables, whose header takes
  // double brackets: `[[c]]` for the second element of c.
  const bool is_element = !path.empty() && path.back().index;
  const std::string header = is_element ? "[" + header_of(path) + "]" : header_of(path);
  return write(path, members, Layout(text_).section(header, members));
}

Result<> Document::append_table(const Path& path, const Table& members) {
  const Value& array = root_.at(path);
  if (!array.exists()) {
    return write(path, Array{members}, Layout(text_).section("[" + header_of(path) + "]", members));
  }
  // One past the last index adds an element: 2 for an array of two. Something other than an array
  // has no elements, so 0 is tried and the assignment in write() refuses it.
  Path element = path;
  element.emplace_back(array.elements().size());
  return set_table(element, members);
}

Result<> Document::remove(const Path& path) {
  if (path.empty()) return cannot_edit(path);
  if (!root_.at(path).exists()) return {};
  auto edited = parse(Layout(text_).remove(path));
  if (!edited) return cannot_edit(path);

  Value expected = root_;
  expected.erase(path);
  // Removing `a.b.c = 1` empties the text, while the tree still has a = { b = {} }. The loop
  // erases b, then a, until both agree. It gives up at the root or at a holder that is not empty,
  // since then the text lost something else.
  for (PathView holder = parent_of(path); edited->root_ != expected; holder = parent_of(holder)) {
    if (holder.empty() || !is_empty_container(expected.at(holder))) return cannot_edit(path);
    expected.erase(holder);
  }
  *this = std::move(*edited);
  return {};
}

std::string Document::excerpt(const Path& path) const {
  const Layout layout(text_);
  if (const auto written = layout.written_value(path)) {
    return dotted_key(path) + " = " + std::string(*written) + "\n";
  }
  // A table that has neither an inline value nor sections, as one made of dotted keys, is written
  // out anew from its members.
  return layout.sections_of(path).value_or(
      layout.section(header_of(path), root_.at(path).members()));
}

Result<> Document::restore(const Path& path, std::string_view excerpt) {
  const Value saved = TRY(toml::parse(excerpt));
  const Layout layout(text_);
  const Layout excerpt_layout(excerpt);
  const auto written = excerpt_layout.written_value(path);
  // An excerpt made of sections is handed on as it is, comments included.
  if (!written) return write(path, saved.at(path), excerpt);

  // An inline table goes back in its own words where the present one is inline too.
  Value expected = root_;
  if (layout.is_inline(path) && expected.assign(path, saved.at(path))) {
    auto edited = parse(layout.replace_written_value(path, *written));
    if (edited && edited->root_ == expected) {
      *this = std::move(*edited);
      return {};
    }
  }
  // The inline wording does not fit here, so the same members are written out afresh.
  return write(path, saved.at(path), layout.section(header_of(path), saved.at(path).members()));
}

Result<> Document::write(const Path& path, const Value& value, std::string_view sections) {
  Value expected = root_;
  if (path.empty() || !value.exists() || !expected.assign(path, value)) return cannot_edit(path);
  // Equal values keep their spelling: setting "x" over 'x' leaves the single quotes.
  if (expected == root_) return {};

  auto edited = parse(text_with(path, value, sections));
  // text_with() returns the text unchanged when it finds no way to write the value. That parses to
  // the old tree, which differs from `expected`, and so is refused here.
  if (!edited || edited->root_ != expected) return cannot_edit(path);
  *this = std::move(*edited);
  return {};
}

std::string Document::text_with(const Path& path, const Value& value,
                                std::string_view sections) const {
  const Layout layout(text_);
  if (layout.is_inline(path)) return layout.replace_value(path, value);
  if (root_.at(path).exists()) {
    if (!sections.empty() && layout.sections_of(path)) {
      return layout.replace_sections(path, sections);
    }
    // The old value has a form that cannot be replaced in place, so it is removed from a copy and
    // the path written as new. The recursion ends there, as the path no longer exists. An element
    // is left out, because removing it would shift the later ones.
    Document without = *this;
    if (path.back().index || !without.remove(path)) return text_;
    return without.text_with(path, value, sections);
  }

  const PathView parent = parent_of(path);
  // Finds the nearest table that exists; the root does, which ends the search.
  PathView holder = parent;
  while (!root_.at(holder).exists()) holder = parent_of(holder);

  // Inside an inline table a header cannot add anything: t.u.a = 1 turns `t = { b = 1 }` into `t =
  // { b = 1, u.a = 1 }`.
  if (layout.is_enclosed(holder)) return layout.add_item(holder, path, value);
  if (!sections.empty()) return layout.add_section(path, sections);
  if (path.back().index) return text_;  // An array of sections takes nothing but sections.
  if (layout.takes_keys(parent)) return layout.add_item(parent, path, value);
  // The parent has no place for keys, as t has none in a file with only `[t.u]`, so it gets a
  // header of its own.
  return layout.add_section(path, layout.section(header_of(parent), {{path.back().key, value}}));
}

}  // namespace pelmora::toml
