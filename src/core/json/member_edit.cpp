#include "core/json/member_edit.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/json/json.h"

namespace pelmora::json {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r";

/// Where one top-level member stands in the text.
struct Span {
  std::string key;
  /// Just past the previous member's value, or the opening brace.
  std::size_t after_previous;
  std::size_t key_start;
  /// Just past the colon.
  std::size_t colon_end;
  std::size_t value_start;
  std::size_t value_end;
};

struct Outline {
  std::size_t opening_brace;
  std::vector<Span> members;
  std::size_t closing_brace;
};

ReadResult<Outline> outline(std::string_view text) {
  TextReader reader(text);
  if (TRY(reader.next()).kind != Token::Kind::Object) return reader.refuse("expected an object");
  Outline found{.opening_brace = reader.offset() - 1};
  for (std::size_t previous = reader.offset();;) {
    auto key = TRY(reader.next_key());
    if (!key) break;
    Span span{.key = std::move(*key), .after_previous = previous};
    span.key_start = text.find('"', previous);
    span.colon_end = reader.offset();
    span.value_start = std::min(text.find_first_not_of(kWhiteSpace, span.colon_end), text.size());
    TRY(reader.skip());
    span.value_end = previous = reader.offset();
    found.members.push_back(std::move(span));
  }
  found.closing_brace = reader.offset() - 1;
  TRY(reader.finish());
  return found;
}

/// A replacement of the bytes [from, to).
struct Cut {
  std::size_t from;
  std::size_t to;
  std::string with;
};

/// `value` as `spellings` writes it, when it does; else compact.
std::string spelled(std::string_view key, const Value& value, const Object& spellings) {
  if (const auto found = spellings.find(key); found != spellings.end()) {
    if (const auto spelling = found->second.as_string()) {
      if (const auto read = parse(*spelling); read && *read == value) return std::string(*spelling);
    }
  }
  return to_text(value);
}

}  // namespace

ReadResult<Object> member_spellings(std::string_view text) {
  Object spellings;
  for (const Span& span : TRY(outline(text)).members) {
    spellings[span.key] =
        std::string(text.substr(span.value_start, span.value_end - span.value_start));
  }
  return spellings;
}

ReadResult<std::string> with_members(std::string_view text, const Object& members,
                                     const Object& spellings) {
  const Outline found = TRY(outline(text));
  const auto kept = [&](const Span& span) { return members.contains(span.key); };
  if (std::ranges::none_of(found.members, kept)) {
    if (!members.empty()) return to_text(Value(members), Style::Pretty);
    return std::string(text.substr(0, found.opening_brace + 1)) +
           std::string(text.substr(found.closing_brace));
  }

  // A key given twice means what its last value says, as `members` was read: a member that keeps
  // that meaning keeps every one of its bytes, and one that changes changes everywhere.
  std::map<std::string_view, std::string_view> values;
  for (const Span& span : found.members) {
    values[span.key] = text.substr(span.value_start, span.value_end - span.value_start);
  }
  std::vector<Cut> cuts;
  bool kept_one = false;
  for (std::size_t i = 0; i < found.members.size(); ++i) {
    const Span& span = found.members[i];
    const auto wanted = members.find(span.key);
    if (wanted == members.end()) {
      // Before the first member that stays, a member takes its comma after it; later, before it.
      cuts.push_back(kept_one ? Cut{span.after_previous, span.value_end, ""}
                              : Cut{span.key_start, found.members[i + 1].key_start, ""});
      continue;
    }
    kept_one = true;
    if (TRY(parse(values.at(span.key))) != wanted->second) {
      cuts.push_back(
          {span.value_start, span.value_end, spelled(span.key, wanted->second, spellings)});
    }
  }

  // New members follow the last, with its indentation and its spacing around the colon.
  const Span& last = found.members.back();
  std::string_view indent = text.substr(last.after_previous, last.key_start - last.after_previous);
  if (const auto comma = indent.find(','); comma != std::string_view::npos) {
    indent.remove_prefix(comma + 1);
  }
  const std::size_t key_end = text.find_last_not_of(kWhiteSpace, last.colon_end - 2) + 1;
  const std::string_view colon = text.substr(key_end, last.value_start - key_end);
  std::string added;
  for (const auto& [key, value] : members) {
    if (std::ranges::any_of(found.members, [&](const Span& span) { return span.key == key; })) {
      continue;
    }
    added += ',';
    added += indent;
    added += to_text(Value(key));
    added += colon;
    added += spelled(key, value, spellings);
  }
  if (!added.empty()) cuts.push_back({last.value_end, last.value_end, std::move(added)});

  // The cuts neither overlap nor come out of order.
  std::string result;
  std::size_t at = 0;
  for (const Cut& cut : cuts) {
    result.append(text.substr(at, cut.from - at));
    result += cut.with;
    at = cut.to;
  }
  result.append(text.substr(at));
  return result;
}

}  // namespace pelmora::json
