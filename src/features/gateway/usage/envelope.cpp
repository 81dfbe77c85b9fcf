#include "features/gateway/usage/envelope.h"

#include <algorithm>
#include <utility>

#include <simdjson.h>

#include "core/base/byte_blocks.h"
#include "core/json/json.h"
#include "features/gateway/usage/delta_counter.h"

namespace pelmora::gateway {
namespace {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;

constexpr std::size_t kMaxSizeForReusedParser = 64 * 1024;

constexpr bool is_json_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// Gives each member of an object to `read`, and stops at the first error: after one, the parser
/// has lost its place. A value that is no object has no members.
error_code for_each_member(simdjson::simdjson_result<ondemand::object> object, auto read) {
  if (object.error() == simdjson::INCORRECT_TYPE) return simdjson::SUCCESS;
  if (object.error()) return object.error();
  for (auto member : object) {
    std::string_view key;
    ondemand::value value;
    SIMDJSON_TRY(member.unescaped_key().get(key));
    SIMDJSON_TRY(member.value().get(value));
    SIMDJSON_TRY(read(key, value));
  }
  return simdjson::SUCCESS;
}

bool is_plain_digits(std::string_view token) {
  while (!token.empty() && is_json_blank(token.back())) token.remove_suffix(1);
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return false;
  return std::ranges::all_of(token, [](char c) { return c >= '0' && c <= '9'; });
}

/// A count as the record's reader takes it, where it is null or written in plain digits that fit.
/// False for any other form, which is left to that reader.
bool read_plain_count(ondemand::value value, std::optional<std::uint64_t>& count) {
  bool is_null = false;
  if (value.is_null().get(is_null)) return false;
  if (is_null) {
    count.reset();
    return true;
  }
  std::uint64_t number = 0;
  if (!is_plain_digits(value.raw_json_token()) || value.get_uint64().get(number)) return false;
  count = number;
  return true;
}

/// Gives each member of an object to `read`, which tells whether its value had a plain form.
bool read_plain_members(ondemand::value value, auto read) {
  ondemand::object object;
  if (value.get_object().get(object)) return false;
  for (auto member : object) {
    std::string_view key;
    ondemand::value inner;
    if (member.unescaped_key().get(key) || member.value().get(inner) || !read(key, inner)) {
      return false;
    }
  }
  return true;
}

/// A member that the records do not name: counts and objects of counts, such as the details of
/// the output, are plain. A value that the record's reader would have to judge, say a malformed
/// literal that the quick reading passes over, is not; nor are objects nested deeper than a
/// service nests its counts, which the quick reading would follow as deep as the text goes, past
/// the depth that its parser keeps track of.
bool is_plain_unknown(ondemand::value value, int depth = 0) {
  constexpr int kMaxPlainDepth = 8;
  ondemand::json_type type;
  if (value.type().get(type)) return false;
  if (type == ondemand::json_type::object) {
    if (depth == kMaxPlainDepth) return false;
    return read_plain_members(value, [&](std::string_view, ondemand::value inner) {
      return is_plain_unknown(inner, depth + 1);
    });
  }
  std::optional<std::uint64_t> ignored;
  return read_plain_count(value, ignored);
}

/// Reads a usage with simdjson where all of it has the plain form that services write: an object
/// of counts, each named once. None for any other form, whose answer the record's reader gives.
/// `text` must have simdjson's padding readable behind it, as part of a longer padded text does.
std::optional<std::optional<Usage>> read_plain_usage(std::string_view text, std::size_t readable) {
  thread_local ondemand::parser parser;
  ondemand::document document;
  ondemand::value root;
  if (parser.iterate(text.data(), text.size(), readable).get(document) ||
      document.get_value().get(root)) {
    return std::nullopt;
  }
  Usage usage;
  // The record's reader refuses a field that is named twice.
  bool seen_input = false, seen_output = false, seen_details = false;
  const auto once = [](bool& seen) { return !std::exchange(seen, true); };
  const auto read_details = [&](ondemand::value value) {
    bool is_null = false;
    if (value.is_null().get(is_null)) return false;
    if (is_null) return true;
    InputDetails& details = usage.input_tokens_details.emplace();
    bool seen_cached = false;
    return read_plain_members(value, [&](std::string_view key, ondemand::value inner) {
      if (key != "cached_tokens") return is_plain_unknown(inner);
      return once(seen_cached) && read_plain_count(inner, details.cached_tokens);
    });
  };
  const bool is_plain = read_plain_members(root, [&](std::string_view key, ondemand::value value) {
    if (key == "input_tokens") {
      return once(seen_input) && read_plain_count(value, usage.input_tokens);
    }
    if (key == "output_tokens") {
      return once(seen_output) && read_plain_count(value, usage.output_tokens);
    }
    if (key == "input_tokens_details") return once(seen_details) && read_details(value);
    return is_plain_unknown(value);
  });
  if (!is_plain) return std::nullopt;
  return usage;
}

/// False where the value is no usage record, nor null.
bool read_usage(ondemand::value value, std::optional<Usage>& usage, const char* readable_end) {
  bool is_null = false;
  if (value.is_null().get(is_null)) return false;
  if (is_null) return true;
  std::string_view text;
  if (simdjson::to_json_string(value).get(text)) return false;
  std::optional<std::optional<Usage>> plain;
  if (text.size() <= kMaxSizeForReusedParser) {
    plain = read_plain_usage(text, static_cast<std::size_t>(readable_end - text.data()));
  }
  if (plain) {
    usage = *plain;
    return true;
  }
  auto read = json::parse<Usage>(text);
  if (!read) return false;
  usage = std::move(*read);
  return true;
}

/// False where the value is no text, nor null.
bool read_type(ondemand::value value, std::optional<std::string>& type) {
  ondemand::json_type kind;
  if (value.type().get(kind)) return false;
  if (kind == ondemand::json_type::null) return true;
  std::string_view text;
  if (value.get_string().get(text)) return false;
  type = text;
  return true;
}

/// The response of a stream's last event, read for its usage alone, in the record's object form
/// or in its array form of that one field. False where it has neither form, or names its usage
/// twice.
bool read_response_usage(ondemand::value response, std::optional<Usage>& usage,
                         const char* readable_end) {
  ondemand::json_type kind;
  if (response.type().get(kind)) return false;
  if (kind == ondemand::json_type::null) return true;
  if (kind == ondemand::json_type::array) {
    ondemand::array elements;
    if (response.get_array().get(elements)) return false;
    std::size_t count = 0;
    for (auto element : elements) {
      ondemand::value found;
      if (element.get(found) || (count++ == 0 && !read_usage(found, usage, readable_end))) {
        return false;
      }
    }
    return count == 1;
  }
  if (kind != ondemand::json_type::object) return false;
  bool is_whole = true;
  bool seen = false;
  const error_code error =
      for_each_member(response.get_object(), [&](std::string_view key, ondemand::value value) {
        if (key != "usage") return simdjson::SUCCESS;
        is_whole &= !std::exchange(seen, true) && read_usage(value, usage, readable_end);
        return simdjson::SUCCESS;
      });
  return !error && is_whole;
}

}  // namespace

std::optional<Envelope> read_usage_envelope(std::string_view text) {
  const simdjson::padded_string padded(text);
  // A stream has hundreds of small events, and a parser's buffers cost more to make than such an
  // event does to read. A large event gets a parser of its own, whose buffers go with it.
  thread_local ondemand::parser reused;
  ondemand::parser fresh;
  ondemand::parser& parser = text.size() <= kMaxSizeForReusedParser ? reused : fresh;
  ondemand::document document;
  ondemand::object members;
  if (parser.iterate(padded).get(document) || document.get(members)) return std::nullopt;

  // Every part of the text has simdjson's padding behind it.
  const char* const readable_end = padded.data() + padded.size() + simdjson::SIMDJSON_PADDING;
  Envelope envelope;
  // The record's reader refuses a field that is named twice.
  bool seen_type = false, seen_response = false, seen_usage = false;
  const auto once = [](bool& seen) { return !std::exchange(seen, true); };
  const auto read_member = [&](std::string_view key, ondemand::value value) {
    // A member named again is read all the same: the outcome's reading takes the last type.
    if (key == "type") {
      envelope.is_whole &= once(seen_type);
      envelope.is_whole &= read_type(value, envelope.type);
    } else if (key == "response") {
      envelope.is_whole &= once(seen_response);
      envelope.is_whole &= read_response_usage(value, envelope.response_usage, readable_end);
    } else if (key == "usage") {
      envelope.is_whole &= once(seen_usage);
      envelope.is_whole &= read_usage(value, envelope.usage, readable_end);
    }
    return simdjson::SUCCESS;
  };
  if (for_each_member(std::move(members), read_member)) return std::nullopt;
  return envelope;
}

std::optional<std::string_view> read_leading_type(std::string_view event) {
  // Some servers write a blank after each colon and comma, as Python's JSON writer does.
  // Asked of every event: plain loops over the few bytes, where a search of libc's for each
  // would cost more than all the rest.
  std::size_t at = 0;
  const auto take = [&](std::string_view token) {
    while (at < event.size() && is_json_blank(event[at])) ++at;
    if (event.substr(at, token.size()) != token) return false;
    at += token.size();
    return true;
  };
  // Those two ways of writing the start cover nearly every event, in one compare each.
  constexpr std::string_view kCompact = R"({"type":")";
  constexpr std::string_view kSpaced = R"({"type": ")";
  if (event.starts_with(kCompact)) {
    at = kCompact.size();
  } else if (event.starts_with(kSpaced)) {
    at = kSpaced.size();
  } else if (!take("{") || !take(R"("type")") || !take(":") || !take(R"(")")) {
    return std::nullopt;
  }
  // Nearly every event is a delta, whose type one compare tells.
  const std::string_view rest = event.substr(at);
  for (const std::string_view delta : {kOutputDelta, kSummaryDelta, kReasoningDelta}) {
    if (rest.size() > delta.size() && rest[delta.size()] == '"' && rest.starts_with(delta)) {
      return rest.substr(0, delta.size());
    }
  }
  // The type ends at the next quote, unless a backslash stands before it.
  const std::size_t start = at;
#ifdef PELMORA_BYTE_BLOCKS
  if (byte_blocks::available()) at = byte_blocks::find_either(event, at, '"', '\\');
#endif
  for (; at < event.size(); ++at) {
    if (event[at] == '"') return event.substr(start, at - start);
    if (event[at] == '\\') return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace pelmora::gateway
