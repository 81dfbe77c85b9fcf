#include "features/gateway/usage/envelope.h"

#include <simdjson.h>

#include "core/base/byte_blocks.h"
#include "core/json/json.h"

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

error_code read_usage(ondemand::value value, std::optional<Usage>& usage) {
  std::string_view text;
  SIMDJSON_TRY(simdjson::to_json_string(value).get(text));
  usage = to_optional(json::parse<Usage>(text));
  return simdjson::SUCCESS;
}

error_code read_type(ondemand::value value, std::optional<std::string>& type) {
  std::string_view text;
  const error_code error = value.get(text);
  if (!error) type = text;
  return error == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : error;
}

error_code read_response_usage(ondemand::value response, std::optional<Usage>& usage) {
  return for_each_member(response.get_object(), [&](std::string_view key, ondemand::value value) {
    return key == "usage" ? read_usage(value, usage) : simdjson::SUCCESS;
  });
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

  Envelope envelope;
  const auto read_member = [&](std::string_view key, ondemand::value value) {
    if (key == "type") return read_type(value, envelope.type);
    if (key == "response") return read_response_usage(value, envelope.response_usage);
    if (key == "usage") return read_usage(value, envelope.usage);
    return simdjson::SUCCESS;
  };
  if (for_each_member(std::move(members), read_member)) return std::nullopt;
  return envelope;
}

std::optional<std::string_view> leading_type(std::string_view event) {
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
