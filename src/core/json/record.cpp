/*
 * Fills records, tagged variants and spelled enums from a Reader, through field targets already
 * bound to one particular object. A record given as an object goes through ObjectForm, which
 * matches members by key in whatever order they come; one given as an array goes through
 * read_array_form, which matches by position. A tagged variant needs its tag first, because the
 * selector for that tag puts the alternative in place and returns the bindings to fill. Absent
 * fields are left untouched, so the object must hold its defaults before reading starts.
 */
#include "core/json/record.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/base/text.h"
#include "core/json/value_reader.h"

namespace pelmora::json::detail {
namespace {

/// "unknown variant `x`, expected `a` or `b`", where `what` is "variant" or "field".
std::string unknown_name(std::string_view what, std::string_view name,
                         std::span<const std::string_view> known) {
  const std::string start = fmt::format("unknown {} `{}`", what, name);
  if (known.empty()) return fmt::format("{}, there are no {}s", start, what);
  // A single name has nothing to join and gives "expected `a`"; three names take the next line and
  // give "expected one of `a`, `b`, `c`".
  if (known.size() <= 2) return fmt::format("{}, expected `{}`", start, join(known, "` or `"));
  return fmt::format("{}, expected one of `{}`", start, join(known, "`, `"));
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string element_count(std::size_t count) {
  return fmt::format("{} element{}", count, count == 1 ? "" : "s");
}

ReadResult<std::size_t> find_variant(const Reader& reader, std::string_view name,
                                     std::span<const std::string_view> known) {
  const auto found = std::ranges::find(known, name);
  if (found == known.end()) return reader.refuse(unknown_name("variant", name, known));
  // The index also picks from tables in the same order as `known`: the enum's values in its Codec,
  // the selectors in read_tag.
  return found - known.begin();
}

/// Fills a record from the members of an object, one by one.
class ObjectForm {
 public:
  // Keeps only a reference, so `record` must outlive the form.
  explicit ObjectForm(const BoundRecord& record) : record_(record), seen_(record.fields.size()) {}

  /// Reads the value that follows `key`.
  ReadResult<> read_member(Reader& reader, std::string_view key) {
    const auto field = std::ranges::find(record_.fields, key, &BoundField::key);
    if (field == record_.fields.end()) return skip_unknown(reader, key);
    const auto index = static_cast<std::size_t>(field - record_.fields.begin());
    // A repeated key is refused before its value is read, so the target keeps what the first one
    // gave it.
    if (seen_[index]) return reader.refuse(duplicate_field(key));
    seen_[index] = true;
    return field->target.read_member(reader, key);
  }

  ReadResult<> check_complete(const Reader& reader) const {
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      const BoundField& field = record_.fields[i];
      // An absent optional field needs no work here: it is still the none it was initialised to.
      if (!seen_[i] && !field.is_optional && !field.has_default) {
        return reader.refuse(missing_field(field.key));
      }
    }
    return {};
  }

 private:
  ReadResult<> skip_unknown(Reader& reader, std::string_view key) const {
    // The value has to be consumed even when its key is ignored, or the next call to next_key
    // would start in the middle of the member.
    if (!record_.rules.refuse_unknown) return reader.skip();
    std::vector<std::string_view> keys;
    for (const BoundField& field : record_.fields) keys.push_back(field.key);
    return reader.refuse(unknown_name("field", key, keys));
  }

  const BoundRecord& record_;
  std::vector<bool> seen_;
};

/// Fills a record from the elements of an open array. True when that closed the array.
ReadResult<bool> read_array_form(Reader& reader, const BoundRecord& record, std::string_view noun) {
  bool closed = false;
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    // Once the bracket has been taken, next_element must not be called again, as it would then act
    // on the enclosing list. The short circuit on `closed` ensures that.
    closed = closed || !TRY(reader.next_element());
    if (!closed) {
      // Being optional does not help here as it does in an object: with the array closed, only a
      // default excuses a field, so a none has to be written as null.
      TRY(record.fields[i].target.read_element(reader, i));
    } else if (!record.fields[i].has_default) {
      return reader.invalid_length(i, fmt::format("{} {} with {}", noun, record.rules.name,
                                                  element_count(record.fields.size())));
    }
  }
  return closed;
}

ReadResult<BoundRecord> read_tag(Reader& reader, const TaggedRules& rules, void* variant) {
  const Token token = TRY(reader.next());
  const auto tag = token.scalar.as_string();
  if (!tag) return reader.invalid_type(token, "variant identifier");
  // The selector replaces the variant's content and binds to the new alternative. The returned
  // targets point into it, so they hold only until the variant is switched again.
  return rules.selectors[TRY(find_variant(reader, *tag, rules.tags))](variant);
}

ReadResult<> read_tagged_array(Reader& reader, const TaggedRules& rules, void* variant) {
  if (!TRY(reader.next_element())) return reader.refuse(missing_field(rules.tag_key));
  const BoundRecord record = TRY(read_tag(reader, rules, variant));
  // False means that each field got an element and the closing bracket is still unread.
  if (TRY(read_array_form(reader, record, "struct variant"))) return {};

  std::size_t count = record.fields.size();
  // Surplus elements are skipped rather than refused at once, so that the error can give the full
  // count. With 2 fields and 5 elements after the tag, it reports 5.
  for (; TRY(reader.next_element()); ++count) TRY(reader.skip());
  if (count == record.fields.size()) return {};
  return reader.invalid_length(count, element_count(record.fields.size()) + " in sequence");
}

ReadResult<> read_tagged_object(Reader& reader, const TaggedRules& rules, void* variant) {
  // The tag may come last, so the other members are held until the object has ended.
  std::optional<BoundRecord> record;
  std::vector<std::pair<std::string, Value>> held;
  while (auto key = TRY(reader.next_key())) {
    if (*key != rules.tag_key) {
      // The references are used only within this pass; a later emplace_back may move the pairs.
      auto& [name, value] = held.emplace_back(std::move(*key), Value());
      TRY(Target(&value).read_member(reader, name));
    } else if (record) {
      return reader.refuse(duplicate_field(*key));
    } else {
      record = TRY(read_tag(reader, rules, variant));
    }
  }
  if (!record) return reader.refuse(missing_field(rules.tag_key));

  // Other repeated keys, unlike a repeated tag, were held without complaint and are found here.
  ObjectForm form(*record);
  for (const auto& [key, value] : held) {
    ValueReader member(value);
    if (const auto read = form.read_member(member, key); !read) {
      // The member came from a held value, so its error is raised again through `reader` to get a
      // place in the input, which is by now the end of the object. The path to the member is
      // carried over.
      auto positioned = reader.refuse(read.error().message);
      positioned.error().path = read.error().path;
      return positioned;
    }
  }
  return form.check_complete(reader);
}

}  // namespace

ReadResult<> read_record(Reader& reader, const BoundRecord& record) {
  const Token token = TRY(reader.next());
  if (token.kind == Token::Kind::Scalar) {
    return reader.invalid_type(token, fmt::format("struct {}", record.rules.name));
  }
  if (token.kind == Token::Kind::Array) {
    // True means the bracket is already consumed, so close_array may only run in the other case.
    if (TRY(read_array_form(reader, record, "struct"))) return {};
    return reader.close_array();
  }
  ObjectForm form(record);
  while (const auto key = TRY(reader.next_key())) TRY(form.read_member(reader, *key));
  return form.check_complete(reader);
}

ReadResult<> read_tagged(Reader& reader, const TaggedRules& rules, void* variant) {
  const Token token = TRY(reader.next());
  if (token.kind == Token::Kind::Object) return read_tagged_object(reader, rules, variant);
  if (token.kind == Token::Kind::Array) return read_tagged_array(reader, rules, variant);
  return reader.invalid_type(token, fmt::format("internally tagged enum {}", rules.name));
}

ReadResult<std::size_t> read_spelling(Reader& reader, std::span<const std::string_view> texts) {
  const Token token = TRY(reader.next());
  if (const auto name = token.scalar.as_string()) return find_variant(reader, *name, texts);
  if (token.kind != Token::Kind::Object) return reader.invalid_type(token, "string or map");

  // The long form: {"direct": null}.
  constexpr std::string_view kSingleKey = "map with a single key";
  const auto name = TRY(reader.next_key());
  if (!name) return reader.invalid_value(token, kSingleKey);
  Value content;
  TRY(Codec<Value>::read(reader, content));
  // This call must come before the checks below: it consumes the closing brace and shows that
  // there was no second key.
  if (TRY(reader.next_key())) return reader.invalid_value(token, kSingleKey);
  const std::size_t index = TRY(find_variant(reader, *name, texts));
  if (!content.is_null()) return reader.invalid_type(TRY(ValueReader(content).next()), "unit");
  return index;
}

}  // namespace pelmora::json::detail
