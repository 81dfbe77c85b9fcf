/*
 * Turns an edit at one path of a TOML text into replacements of byte ranges and answers the edited
 * text. The constructor outlines the text once; queries and edits then search those entries, which
 * stand in document order. Edits become splices whose offsets refer to `text_`, and `apply`
 * carries them out on a copy. `text_` and `entries_` therefore stay in step, and one layout can
 * answer several edits, none of which sees the result of another.
 */
#include "features/codex/toml/layout.h"

#include <algorithm>

#include "core/base/utf8.h"

namespace pelmora::toml {
namespace {

bool is_header(const Entry& entry) {
  return entry.kind == Entry::Kind::Header;
}

std::string_view first_line_break(std::string_view text) {
  const std::size_t at = text.find('\n');
  return at != text.npos && at > 0 && text[at - 1] == '\r' ? "\r\n" : "\n";
}

/// `key = value`, the key without the steps that its surroundings give.
std::string item_text(Layout::PathView path, std::size_t inherited, const Value& value) {
  if (path.back().index) return value.to_toml();
  return dotted_key(path.subspan(inherited)) + " = " + value.to_toml();
}

}  // namespace

Layout::Layout(std::string_view text)
    : text_(text),
      first_byte_(text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0),
      line_break_(first_line_break(text)),
      padded_(text.size() > first_byte_ && !text.ends_with('\n')) {
  // This has to come before the outline: `next_line` needs a break after every entry, or npos + 1
  // would wrap round to 0. `apply` takes the added break off again.
  if (padded_) text_ += line_break_;
  entries_ = outline(text_);
}

bool Layout::is_inline(PathView path) const {
  const Entry* entry = find(path);
  return entry && !is_header(*entry);
}

bool Layout::is_enclosed(PathView path) const {
  return std::ranges::any_of(entries_, [&](const Entry& entry) {
    return !is_header(entry) && starts_with(path, entry.path);
  });
}

bool Layout::takes_keys(PathView table) const {
  // The root needs no header. The last test finds a table that exists only through dotted keys,
  // such as a in `a.b = 1`.
  return table.empty() || find(table) || last_item_of(table);
}

std::optional<std::string> Layout::sections_of(PathView path) const {
  std::string lines;
  std::size_t end = 0;
  for (const Entry* entry : outermost(path)) {
    if (!is_header(*entry)) return std::nullopt;
    const Span section = lines_of(*entry);
    // Sections that were apart stay apart; those that were together stay together.
    if (!lines.empty() && section.begin != end) lines += line_break_;
    lines += section.of(text_);
    end = section.end;
  }
  if (lines.empty()) return std::nullopt;
  return lines;
}

std::string Layout::section(std::string_view header, const Table& members) const {
  std::string lines = std::string(header).append(line_break_);
  for (const auto& [key, value] : members) {
    lines.append(item_text(Path{key}, 0, value)).append(line_break_);
  }
  return lines;
}

std::string Layout::replace_value(PathView path, const Value& value) const {
  return replace_written_value(path, value.to_toml());
}

std::string Layout::replace_written_value(PathView path, std::string_view written) const {
  return apply({{find(path)->value, std::string(written)}});
}

std::optional<std::string_view> Layout::written_value(PathView path) const {
  if (!is_inline(path)) return std::nullopt;
  // The view points into `text_`, so it must not outlive this layout.
  return find(path)->value.of(text_);
}

std::string Layout::replace_sections(PathView path, std::string_view lines) const {
  std::vector<Splice> splices = removal(path);
  // `removal` may stretch the first splice over the blank line above. Here that line has to stay,
  // so the splice is rebuilt from the section's own lines.
  splices.front() = {lines_of(*outermost(path).front()), std::string(lines)};
  return apply(std::move(splices));
}

std::string Layout::add_item(PathView container, PathView path, const Value& value) const {
  if (const Entry* sibling = last_item_of(container)) {
    // The new item follows its sibling: after `b.c = 1` under [a], adding a.b.d writes `b.d =
    // ...`, since the header already gives a.
    const std::string item = item_text(path, sibling->inherited, value);
    // This lands before a trailing comma, if there is one: adding 3 to `[1, 2,]` gives `[1, 2,
    // 3,]`.
    if (sibling->parent) return insert(sibling->span.end, ", " + item);
    const Span lines = lines_of(*sibling);
    const std::string indent(Span{lines.begin, sibling->span.begin}.of(text_));
    return insert(lines.end, (indent + item).append(line_break_));
  }
  std::string item = item_text(path, container.size(), value);
  // There are no items yet, so the text goes right behind the opening bracket without a comma:
  // `{}` becomes `{k = 1}`.
  if (is_inline(container)) return insert(find(container)->value.begin + 1, item);
  // Pairs of the root must stand above the first header, or they would belong to that section.
  return insert(container.empty() ? before_first_section() : lines_of(*find(container)).end,
                item.append(line_break_));
}

std::string Layout::add_section(PathView path, std::string_view lines) const {
  const std::string spaced = std::string(line_break_).append(lines);
  // Shortens the path until some header lies at or below it. For a.b with only [a.c] present, the
  // first round finds nothing and the second, with a, places the new section after [a.c].
  for (; !path.empty(); path = path.first(path.size() - 1)) {
    const auto relative = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& entry) {
      return is_header(entry) && starts_with(entry.path, path);
    });
    if (relative != entries_.rend()) {
      return insert(after_trailing_comments(lines_of(*relative).end), spaced);
    }
  }
  return insert(text_.size(), text_.size() == first_byte_ ? std::string(lines) : spaced);
}

std::string Layout::remove(PathView path) const {
  return apply(removal(path));
}

const Entry* Layout::find(PathView path) const {
  const auto found = std::ranges::find_if(
      entries_, [&](const Entry& entry) { return std::ranges::equal(entry.path, path); });
  return found == entries_.end() ? nullptr : &*found;
}

const Entry* Layout::last_item_of(PathView container) const {
  const auto found = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& entry) {
    // Items below a deeper header inherit more steps than the container has and are passed over:
    // `x` under [a.b] is no item of a.
    return !is_header(entry) && entry.inherited <= container.size() &&
           entry.path.size() > container.size() && starts_with(entry.path, container);
  });
  return found == entries_.rend() ? nullptr : &*found;
}

std::vector<const Entry*> Layout::outermost(PathView path) const {
  std::vector<const Entry*> found;
  for (const Entry& entry : entries_) {
    // Pairs under [a] inherit the step a, so for the path a they are left to their header; [a.b]
    // inherits nothing and is listed by itself. An empty path yields nothing.
    if (starts_with(entry.path, path) && entry.inherited < path.size()) found.push_back(&entry);
  }
  return found;
}

std::size_t Layout::line_start(std::size_t offset) const {
  const std::size_t previous_break = offset == 0 ? text_.npos : text_.rfind('\n', offset - 1);
  return previous_break == text_.npos ? first_byte_ : previous_break + 1;
}

std::size_t Layout::next_line(std::size_t offset) const {
  return text_.find('\n', offset) + 1;
}

char Layout::first_on_line(std::size_t start) const {
  // Skipping '\r' makes a line that holds only "\r\n" count as empty. The end of the text answers
  // '\n' too.
  const std::size_t at = text_.find_first_not_of(" \t\r", start);
  return at == text_.npos ? '\n' : text_[at];
}

Span Layout::lines_of(const Entry& entry) const {
  std::size_t end = entry.span.end;
  if (is_header(entry)) {
    const Entry* const last = entries_.data() + entries_.size();
    // The maximum matters because an inline table or array ends after the items that are listed
    // behind it.
    for (const Entry* next = &entry + 1; next != last && !is_header(*next); ++next) {
      end = std::max(end, next->span.end);
    }
  }
  return {line_start(entry.span.begin), next_line(end)};
}

// Comments that touch a section's last line belong to it, unless they run into the next header.
std::size_t Layout::after_trailing_comments(std::size_t section_end) const {
  std::size_t end = section_end;
  while (first_on_line(end) == '#') end = next_line(end);
  return first_on_line(end) == '[' ? section_end : end;
}

// Comments that touch the first header stay with it. A "#:schema" directive has to stay on top.
std::size_t Layout::before_first_section() const {
  if (entries_.empty()) return text_.size();
  std::size_t start = line_start(entries_.front().span.begin);
  while (start > first_byte_) {
    const std::size_t above = line_start(start - 1);
    if (first_on_line(above) != '#' || text_.compare(above, 2, "#:") == 0) break;
    start = above;
  }
  return start;
}

std::vector<Layout::Splice> Layout::removal(PathView path) const {
  std::vector<Splice> splices;
  for (const Entry* entry : outermost(path)) {
    if (entry->parent) {
      remove_item(*entry, splices);
      continue;
    }
    Span lines = lines_of(*entry);
    // Takes back the blank line that `add_section` puts above a section. Only one goes, and pairs
    // leave theirs alone.
    if (is_header(*entry) && lines.begin > first_byte_) {
      const std::size_t above = line_start(lines.begin - 1);
      if (first_on_line(above) == '\n') lines.begin = above;
    }
    splices.push_back({lines});
  }
  return splices;
}

// An item takes one comma with it: the one right before it, else its own, else an earlier one.
void Layout::remove_item(const Entry& item, std::vector<Splice>& splices) const {
  const auto with_blanks = [&](std::size_t comma) {
    return Span{comma, text_.find_first_not_of(' ', comma + 1)};
  };
  std::optional<Span> comma;
  for (const Entry* earlier = entries_.data(); earlier != &item; ++earlier) {
    if (earlier->parent != item.parent || !earlier->comma) continue;
    const Span candidate = with_blanks(*earlier->comma);
    // Removing several neighbours in one go must not cut the same comma twice.
    if (std::ranges::count(splices, candidate, &Splice::replaced) == 0) comma = candidate;
  }
  // In `[1, 2, 3]`, removing 2 takes the comma after 1, whose blanks end where 2 begins, and
  // leaves `[1, 3]`. Removing 1 finds no earlier comma and takes its own, leaving `[2, 3]`.
  if (item.comma && (!comma || comma->end != item.span.begin)) comma = with_blanks(*item.comma);

  splices.push_back({item.span});
  if (comma) splices.push_back({*comma});
}

std::string Layout::insert(std::size_t offset, std::string text) const {
  return apply({{{offset, offset}, std::move(text)}});
}

std::string Layout::apply(std::vector<Splice> splices) const {
  // Working from the back keeps the offsets of the splices still to come valid.
  std::ranges::sort(splices, std::greater{}, &Splice::replaced);
  std::string text = text_;
  for (const auto& [span, replacement] : splices) {
    text.replace(span.begin, span.end - span.begin, replacement);
  }
  if (padded_ && text.ends_with('\n')) text.resize(text.size() - (text.ends_with("\r\n") ? 2 : 1));
  return text;
}

}  // namespace pelmora::toml
