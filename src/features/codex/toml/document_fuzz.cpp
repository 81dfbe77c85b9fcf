// Edits whatever parses, and checks that the outcome differs from the original by exactly the edit.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "features/codex/toml/document.h"
#include "features/codex/toml/outline.h"
#include "features/codex/toml/parser.h"

namespace pelmora::toml {
namespace {

// Visits a value before what it contains. `path` is one buffer that grows and shrinks with the
// recursion, so a visitor that keeps it has to copy it.
void walk(const Value& value, Path& path, const std::function<void(const Path&)>& visit) {
  visit(path);
  for (const auto& [key, member] : value.members()) {
    path.emplace_back(key);
    walk(member, path, visit);
    path.pop_back();
  }
  for (std::size_t i = 0; i < value.elements().size(); ++i) {
    path.emplace_back(i);
    walk(value.elements()[i], path, visit);
    path.pop_back();
  }
}

// The root's empty path comes first, so the list is not empty even for an empty file. check()
// divides by its size.
std::vector<Path> paths_in(const Value& root) {
  std::vector<Path> paths;
  Path start;
  walk(root, start, [&](const Path& path) { paths.push_back(path); });
  return paths;
}

// Aborting makes the fuzzer stop and report the input. Code after a call may rely on the claim, as
// the uses of `reread` below do.
void require(bool holds, std::string_view claim, const Path& path, const Document& edited) {
  if (holds) return;
  fmt::print(stderr, "not so: {}, at {} in\n{}\n", claim, dotted_key(path), edited.text());
  std::abort();
}

/// Reads the edited text afresh and compares all that lies outside `path`.
void require_rest_unchanged(const Document& original, const Path& path, const Document& edited) {
  const auto reread = parse(edited.text());
  require(reread.has_value(), "the text parses", path, edited);
  // Paths above `path` change with it and those below belong to it, so both are skipped. For a.b
  // that leaves out a and a.b.c, but a.d is compared.
  const auto agrees = [&](const Path& other) {
    return starts_with(other, path) || starts_with(path, other) ||
           original.root().at(other) == reread->at(other);
  };
  // The paths of the original reveal what was lost or altered; those of the new text reveal what
  // was added, which the first pass cannot see.
  require(std::ranges::all_of(paths_in(original.root()), agrees), "nothing is lost", path, edited);
  require(std::ranges::all_of(paths_in(*reread), agrees), "nothing else is added", path, edited);
}

void check_writes(const Document& original, const Path& path) {
  // The key needs quotes for its blank, the string holds a quote, a backslash and a line break to
  // escape, and the list mixes an integer with a float.
  const Table table{{"a b", "\"\\\n"}, {"list", Array{1, 0.5}}};
  const bool is_new = !original.root().at(path).exists();
  for (const bool as_section : {false, true}) {
    Document edited = original;
    const auto done = as_section ? edited.set_table(path, table) : edited.set(path, table);
    require(done.has_value(), "the write succeeds", path, edited);
    require(parse(edited.text())->at(path) == table, "the value is there", path, edited);
    require_rest_unchanged(original, path, edited);
    // Only here must the text come back byte for byte. Where something was replaced, its old
    // wording is gone.
    if (is_new && as_section) {
      require(edited.remove(path) && edited.text() == original.text(), "removal undoes it", path,
              edited);
    }
  }
}

void check_removal(const Document& original, const Path& path) {
  Document edited = original;
  require(edited.remove(path).has_value(), "the removal succeeds", path, edited);
  // After removing the first of [1, 2], index 0 still exists and holds 2, so the checks below
  // would fail on a correct removal.
  if (path.back().index) return;  // Later elements move up.
  require(!parse(edited.text())->at(path).exists(), "the value is gone", path, edited);
  require_rest_unchanged(original, path, edited);
}

/// A table that is replaced and then put back from its excerpt reads as it did.
void check_restore(const Document& original, const Path& path) {
  // Excerpts exist for tables alone, under paths made of keys alone.
  if (!original.root().at(path).is_table() ||
      std::ranges::any_of(path, [](const Step& step) { return step.index.has_value(); })) {
    return;
  }
  const std::string excerpt = original.excerpt(path);
  Document edited = original;
  // A refused replacement ends the check without a complaint, but once it is done the restore has
  // to succeed. Values are compared, not wording.
  if (!edited.set_table(path, {{"k", 1}})) return;
  require(edited.restore(path, excerpt).has_value(), "the restore succeeds", path, edited);
  require(parse(edited.text()) == original.root(), "the table is back", path, edited);
}

void check(std::string_view text) {
  // Runs before the parse, so that text that is not valid TOML reaches the outline as well.
  outline(text, Reading::AsWritten);
  outline(text, Reading::LineByLine);
  const auto document = Document::parse(std::string(text));
  if (!document) return;

  const std::vector<Path> paths = paths_in(document->root());
  // The hash of the text picks the path, so the whole input stays TOML and no bytes are set aside
  // for the choice.
  Path path = paths[std::hash<std::string_view>{}(text) % paths.size()];
  if (!path.empty()) check_removal(*document, path);
  if (!path.empty() && !path.back().index) check_writes(*document, path);
  if (!path.empty()) check_restore(*document, path);
  if (document->root().at(path).is_table()) {
    // Tests a key that is added, also at the root. Its blank forces quotes.
    path.emplace_back("new key");
    check_writes(*document, path);
  }
}

}  // namespace
}  // namespace pelmora::toml

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The size travels with the pointer, as the data has no terminator and may contain zeros.
  pelmora::toml::check({reinterpret_cast<const char*>(data), size});
  return 0;
}
