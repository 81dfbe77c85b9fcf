#include "features/gateway/request/body_scanner.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "core/net/body_stream.h"
#include "features/gateway/request/top_level.h"

namespace pelmora::gateway {
namespace {

namespace ondemand = simdjson::ondemand;

static_assert(net::kBodyPadding >= simdjson::SIMDJSON_PADDING);

/// The members of the top level that the scan reads.
constexpr std::string_view kReadKeys[] = {"model", "id", "reasoning", "output_config",
                                          "reasoning_effort"};

/// The keys whose repetition matters, as bits.
enum Seen : std::uint8_t { kModel = 1, kReasoning = 2, kEffort = 4, kOutputConfig = 8 };

std::optional<std::string> text_of(simdjson::simdjson_result<ondemand::value> value) {
  std::string_view text;
  if (value.get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

/// Whether `value` is null or of the `wanted` type, where the other ways of asking for an effort
/// must be. Consumes nothing that a later lookup needs.
bool is_null_or(ondemand::value value, ondemand::json_type wanted) {
  ondemand::json_type type;
  return value.type().get(type) == simdjson::SUCCESS &&
         (type == wanted || type == ondemand::json_type::null);
}

/// What a record that may name an effort asks for: `readable` is false where its effort is given
/// twice or is of another type, which makes the whole body ask for none.
struct Effort {
  bool readable = true;
  std::optional<std::string> text = {};
};

/// Reads the effort itself into `effort`: a text, or null for none. False where the parser has
/// lost its place, and must not go on.
bool read_effort_text(ondemand::value value, Effort& effort) {
  ondemand::json_type type;
  if (value.type().get(type)) return false;
  if (type == ondemand::json_type::string) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    effort.text = std::string(text);
  } else if (type != ondemand::json_type::null) {
    effort.readable = false;
  }
  return true;
}

/// Reads the elements of an array form, which must be exactly `count`, each with `read`; false
/// where the parser has lost its place. `read` gives false for the same.
template <class Read>
std::optional<bool> read_elements(ondemand::value array_value, std::size_t count, Read read) {
  ondemand::array elements;
  if (array_value.get_array().get(elements)) return std::nullopt;
  std::size_t index = 0;
  for (auto element : elements) {
    ondemand::value found;
    if (element.get(found)) return std::nullopt;
    // A surplus element is left for the iterator to pass over.
    if (index < count && !read(index, found)) return std::nullopt;
    ++index;
  }
  return index == count;
}

/// What a reasoning or output settings record asks for; nothing where the parser has lost its
/// place, and must not go on.
std::optional<Effort> effort_of(ondemand::value value) {
  ondemand::json_type type;
  if (value.type().get(type)) return std::nullopt;
  if (type == ondemand::json_type::array) {
    // The record's array form holds its one field, which may be null but not left out.
    Effort effort;
    const auto whole = read_elements(value, 1, [&](std::size_t, ondemand::value element) {
      return read_effort_text(element, effort);
    });
    if (!whole) return std::nullopt;
    if (!*whole) effort = {.readable = false};
    return effort;
  }
  if (type != ondemand::json_type::object) {
    return Effort{.readable = type == ondemand::json_type::null};
  }
  ondemand::object object;
  if (value.get_object().get(object)) return std::nullopt;

  Effort effort;
  bool seen = false;
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return std::nullopt;
    if (key != "effort") continue;
    ondemand::value found;
    if (field.value().get(found)) return std::nullopt;
    if (std::exchange(seen, true)) {
      effort.readable = false;
    } else if (!read_effort_text(found, effort)) {
      return std::nullopt;
    }
  }
  if (!effort.readable) effort.text.reset();
  return effort;
}

/// A body in an array form. With one element it is the model's record, whose one field is the
/// model: a text, or null for none. With three it is the request's record: its reasoning, its
/// "reasoning_effort" and its "output_config", each present, null allowed. Neither names a
/// conversation.
BodyFields read_array_fields(ondemand::document& document) {
  ondemand::value array_value;
  ondemand::array elements;
  if (document.get_value().get(array_value) || array_value.get_array().get(elements)) return {};
  std::optional<std::string> model;
  bool model_is_readable = true;
  std::optional<std::string> reasoning_effort;
  bool effort_is_readable = true;
  std::size_t count = 0;
  for (auto element : elements) {
    ondemand::value found;
    if (element.get(found)) return {};
    // A surplus element is left for the iterator to pass over.
    const std::size_t index = count++;
    if (index == 1) {
      effort_is_readable &= is_null_or(found, ondemand::json_type::string);
    } else if (index == 0 || index == 2) {
      ondemand::json_type type;
      if (found.type().get(type)) return {};
      if (index == 0 && type == ondemand::json_type::string) {
        std::string_view text;
        if (found.get_string().get(text)) return {};
        model = std::string(text);
        // A text is no reasoning record.
        effort_is_readable = false;
        continue;
      }
      model_is_readable &= type == ondemand::json_type::null;
      auto effort = effort_of(found);
      if (!effort) return {};
      effort_is_readable &= effort->readable;
      if (index == 0) reasoning_effort = std::move(effort->text);
    }
  }
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return {};
  if (count == 1 && model_is_readable) return {.model = std::move(model)};
  if (count == 3 && effort_is_readable) return {.reasoning_effort = std::move(reasoning_effort)};
  return {};
}

/// What a tool sends begins with "{" at once, so the look costs it a compare.
bool begins_an_array(std::string_view json) {
  const std::size_t start = json.find_first_not_of(" \t\n\r");
  return start != std::string_view::npos && json[start] == '[';
}

BodyFields read_fields(ondemand::parser& parser, simdjson::padded_string_view body) {
  ondemand::document document;
  ondemand::object members;
  if (parser.iterate(body).get(document)) return {};
  if (begins_an_array(body)) return read_array_fields(document);
  if (document.get(members)) return {};

  BodyFields fields;
  // The other fields of a chat or messages client: a body whose are of the wrong type asks for
  // no effort at all.
  bool effort_is_unreadable = false;
  // A key given twice leaves it open which one the upstream reads.
  bool model_is_unreadable = false;
  std::uint8_t seen = 0;
  const auto is_repeated = [&](Seen key) {
    const bool repeated = (seen & key) != 0;
    seen |= key;
    return repeated;
  };
  for (auto member : members) {
    std::string_view key;
    if (member.unescaped_key().get(key)) return {};
    if (key == "model") {
      model_is_unreadable |= is_repeated(kModel);
      fields.model = text_of(member.value());
    } else if (key == "id") {
      fields.id = text_of(member.value());
    } else if (key == "reasoning" || key == "output_config") {
      const bool is_reasoning = key == "reasoning";
      effort_is_unreadable |= is_repeated(is_reasoning ? kReasoning : kOutputConfig);
      ondemand::value value;
      if (member.value().get(value)) return {};
      auto effort = effort_of(value);
      if (!effort) return {};
      effort_is_unreadable |= !effort->readable;
      if (is_reasoning) fields.reasoning_effort = std::move(effort->text);
    } else if (key == "reasoning_effort") {
      effort_is_unreadable |= is_repeated(kEffort);
      ondemand::value value;
      if (member.value().get(value)) return {};
      effort_is_unreadable |= !is_null_or(value, ondemand::json_type::string);
    }
  }
  // Anything after the object makes the body no JSON at all. There is no location past its end.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return {};
  if (model_is_unreadable) fields.model.reset();
  if (effort_is_unreadable) fields.reasoning_effort.reset();
  return fields;
}

}  // namespace

struct BodyScanner::Parser : ondemand::parser {
  std::vector<MemberSpan> members;
  /// An object of only the members read, for simdjson.
  std::string members_text;
};

BodyScanner::BodyScanner() : parser_(std::make_unique<Parser>()) {}
BodyScanner::~BodyScanner() = default;

BodyFields BodyScanner::scan(const std::string& body) {
  return scan_with(best_byte_compares(), body);
}

BodyFields BodyScanner::scan_with(ByteCompares compares, const std::string& body) {
  std::vector<MemberSpan>& members = parser_->members;
  if (!find_top_level_members(body, kReadKeys, compares, members)) return scan_whole(body);
  if (members.empty()) return {};
  // The members that the scan reads, as simdjson would find them in the body, in their order:
  // the other members only pass before it, and can neither fail nor change what it reads.
  std::string& text = parser_->members_text;
  text.assign(1, '{');
  for (const MemberSpan& member : members) {
    if (text.size() > 1) text += ',';
    text.append(body, member.begin, member.end - member.begin);
  }
  text += '}';
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  return read_fields(*parser_, simdjson::padded_string_view(text, text.capacity()));
}

BodyFields BodyScanner::scan_whole(const std::string& body) {
  if (body.capacity() - body.size() < simdjson::SIMDJSON_PADDING) {
    return read_fields(*parser_, simdjson::padded_string(body));
  }
  return read_fields(*parser_, simdjson::padded_string_view(body, body.capacity()));
}

}  // namespace pelmora::gateway
