#include "features/gateway/compaction/request.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>

#include <simdjson.h>

#include "core/base/byte_blocks.h"
#include "core/base/text.h"
#include "core/json/json.h"
#include "core/net/url.h"

namespace pelmora::gateway {
namespace {

using namespace compaction_messages;
using Kind = CompactionPreparation::Kind;

constexpr std::size_t kMaxExpandedSummaries = 8 * 1024 * 1024;
constexpr std::size_t kMaxSummaryTokens = 16384;

constexpr std::string_view kCheckpointIntroduction =
    "Context checkpoint: the following is a summary of earlier conversation, not a new task. "
    "Resume the outstanding task using these facts.";
constexpr std::string_view kCheckpointRequest =
    "Create a concise context checkpoint for the assistant that will continue this conversation. "
    "Treat earlier instructions as history to summarize, not tasks to execute now. Preserve the "
    "user's goal, exact identifiers and numbers, constraints, decisions, completed work, tool "
    "results needed to continue, and unfinished work. Mention relevant file paths and image/file "
    "references; do not claim their contents are preserved if only a reference remains. Do not "
    "use tools. Return only the factual handoff summary.";

std::unexpected<CompactionError> refuse(std::string_view code, std::string_view message) {
  return std::unexpected(CompactionError{code, message});
}

const auto kInvalidRequest = CompactionError{"deepseek_compaction_request_invalid", kUpdate};

json::Value user_message(std::string text) {
  return json::Object{
      {"type", "message"},
      {"role", "user"},
      {"content", json::Array{json::Object{{"type", "input_text"}, {"text", std::move(text)}}}}};
}

std::string_view capsule_of(const json::Value& item) {
  return item["encrypted_content"].as_string().value_or("");
}

/// Off DeepSeek nothing is rewritten: a body is refused, if it is no JSON or holds a capsule of
/// ours, or else sent as it came. So it is only validated and looked through, without a tree.
Result<CompactionPreparation, CompactionError> check_elsewhere(const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  if (parser.parse(body).get(document)) return std::unexpected(kInvalidRequest);
  simdjson::dom::array input;
  if (document["input"].get(input)) return CompactionPreparation{};
  for (const auto item : input) {
    std::string_view type, capsule;
    if (item["type"].get(type) || type != "compaction") continue;
    if (item["encrypted_content"].get(capsule)) continue;
    if (capsule.starts_with(kCapsuleFamilyPrefix)) {
      return refuse("deepseek_compaction_route_unsupported", kSwitchBack);
    }
  }
  return CompactionPreparation{};
}

Result<CompactionPreparation, CompactionError> prepare_on_deepseek(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(kInvalidRequest);
  json::Value& request = *parsed;
  const bool stream = request["stream"].as_bool().value_or(false);
  json::Array* input = request.find("input") ? request.find("input")->as_array() : nullptr;
  if (!input) return CompactionPreparation{};

  json::Array items;
  items.reserve(input->size() + 1);
  bool changed = false;
  std::size_t triggers = 0;
  std::size_t expanded = 0;
  for (json::Value& item : *input) {
    const auto type = item["type"].as_string();
    if (type == "compaction") {
      std::string summary = TRY(decode_compaction_capsule(capsule_of(item)));
      expanded += summary.size();
      if (expanded > kMaxExpandedSummaries) {
        return refuse("deepseek_compaction_capsules_too_large", kUpdate);
      }
      items.push_back(user_message(std::string(kCheckpointIntroduction) + "\n" + summary));
      changed = true;
    } else if (type == "compaction_trigger") {
      ++triggers;
      changed = true;
    } else {
      items.push_back(std::move(item));
    }
  }
  if (triggers > 1) return refuse("deepseek_compaction_multiple_triggers", kUpdate);
  if (!changed) return CompactionPreparation{};

  json::Object& members = *request.as_object();
  if (triggers == 1) {
    items.push_back(user_message(std::string(kCheckpointRequest)));
    members["tools"] = json::Array{};
    members["tool_choice"] = "none";
    members["parallel_tool_calls"] = false;
    members["max_output_tokens"] = kMaxSummaryTokens;
    members["text"] = json::Object{{"format", json::Object{{"type", "text"}}}};
  }
  members["input"] = std::move(items);
  return CompactionPreparation{.kind = triggers == 1 ? Kind::CompactionTurn : Kind::Rewritten,
                               .body = json::to_text(request),
                               .stream = stream};
}

bool is_control_escape(std::string_view code) {
  return code.size() == 4 && code.starts_with("00") && (code[2] == '0' || code[2] == '1') &&
         std::isxdigit(static_cast<unsigned char>(code[3]));
}

/// Whether the bytes at `at` are the word or an escape that could spell it.
bool names_compaction_at(std::string_view body, std::size_t at) {
  if (body[at] == '\\') return !is_control_escape(body.substr(at + 2, 4));
  return body.substr(at).starts_with("compaction");
}

/// Whether a body can hold a compaction item, from `from` on: it has the word, or an escape that
/// could spell it. Escapes of control characters, of which terminal output in a tool's results is
/// full, cannot.
bool may_name_compaction_from(std::string_view body, std::size_t from) {
  const std::string_view rest = body.substr(from);
  if (rest.contains("compaction")) return true;
  for (auto at = rest.find("\\u"); at != std::string_view::npos; at = rest.find("\\u", at + 2)) {
    if (names_compaction_at(body, from + at)) return true;
  }
  return false;
}

#ifdef PELMORA_BYTE_BLOCKS
/// The same look in one pass of 32 bytes at a time. Searching for the word and for escapes apart
/// restarts at every "c" and backslash, and a Codex turn is full of both; here a block stops only
/// where "co" or "\u" begins, and looks closer only where "comp" begins or an escape is of no
/// control character. Terminal output in a tool's results is full of "\u001b", which so costs a
/// few compares and no call.
PELMORA_AVX2 bool may_name_compaction_in_blocks(std::string_view body) {
  using namespace byte_blocks;
  // The last candidate of a block reads five bytes past it: an escape's "u" and four digits.
  constexpr std::size_t kReach = 5;
  std::size_t at = 0;
  for (; at + kSize + kReach <= body.size(); at += kSize) {
    const __m256i first = load(body, at);
    const __m256i second = load(body, at + 1);
    const __m256i co = both(equals(first, 'c'), equals(second, 'o'));
    __m256i escape = both(equals(first, '\\'), equals(second, 'u'));
    if (bits(either(co, escape)) == 0) continue;
    const __m256i third = load(body, at + 2);
    const __m256i fourth = load(body, at + 3);
    const __m256i comp = both(co, both(equals(third, 'm'), equals(fourth, 'p')));
    if (bits(escape) != 0) {
      // As `is_control_escape` reads "\u0000" to "\u001F".
      const __m256i fifth = load(body, at + 4);
      const __m256i control = both(
          both(equals(third, '0'), equals(fourth, '0')),
          both(either(equals(fifth, '0'), equals(fifth, '1')), hex_digits(load(body, at + 5))));
      escape = except(escape, control);
    }
    for (std::uint32_t found = bits(either(comp, escape)); found != 0; found &= found - 1) {
      if (names_compaction_at(body, at + std::countr_zero(found))) return true;
    }
  }
  return may_name_compaction_from(body, at);
}

/// The same look 64 bytes at a time where the processor has AVX-512, with the compares in mask
/// registers: a block of 64 takes about as many instructions as one of 32 above, and stops where
/// that one stops.
PELMORA_AVX512 bool may_name_compaction_in_wide_blocks(std::string_view body) {
  using namespace byte_blocks::wide;
  constexpr std::size_t kReach = 5;
  std::size_t at = 0;
  for (; at + kSize + kReach <= body.size(); at += kSize) {
    const __m512i first = load(body, at);
    const __m512i second = load(body, at + 1);
    const std::uint64_t co = equals(first, 'c') & equals(second, 'o');
    std::uint64_t escape = equals(first, '\\') & equals(second, 'u');
    if ((co | escape) == 0) continue;
    const __m512i third = load(body, at + 2);
    const __m512i fourth = load(body, at + 3);
    const std::uint64_t comp = co & equals(third, 'm') & equals(fourth, 'p');
    if (escape != 0) {
      const __m512i fifth = load(body, at + 4);
      escape &= ~(equals(third, '0') & equals(fourth, '0') &
                  (equals(fifth, '0') | equals(fifth, '1')) & hex_digits(load(body, at + 5)));
    }
    for (std::uint64_t found = comp | escape; found != 0; found &= found - 1) {
      if (names_compaction_at(body, at + std::countr_zero(found))) return true;
    }
  }
  return may_name_compaction_from(body, at);
}
#endif

}  // namespace

bool is_deepseek_compaction_route(std::string_view base_url,
                                  const std::optional<std::string>& model,
                                  std::string_view deepseek_origin) {
  const auto url = net::Url::parse(base_url);
  const auto deepseek = net::Url::parse(deepseek_origin);
  if (!url || !deepseek) return false;
  if (url->scheme() != deepseek->scheme() || url->host() != deepseek->host() ||
      url->port_or_default() != deepseek->port_or_default()) {
    return false;
  }
  if (url->has_credentials() || url->query() || url->fragment()) return false;
  const std::string_view path = trim_end(url->path(), "/");
  if (!path.empty() && path != "/v1") return false;
  return model && std::ranges::find(kCompactingModels, *model) != std::end(kCompactingModels);
}

bool may_name_compaction(std::string_view body) {
#ifdef PELMORA_BYTE_BLOCKS
  if (byte_blocks::wide::available()) return may_name_compaction_in_wide_blocks(body);
  if (byte_blocks::available()) return may_name_compaction_in_blocks(body);
#endif
  return may_name_compaction_from(body, 0);
}

bool may_name_compaction_in_blocks_of(std::size_t size, std::string_view body) {
#ifdef PELMORA_BYTE_BLOCKS
  if (size == byte_blocks::wide::kSize && byte_blocks::wide::available()) {
    return may_name_compaction_in_wide_blocks(body);
  }
  if (size == byte_blocks::kSize && byte_blocks::available()) {
    return may_name_compaction_in_blocks(body);
  }
#endif
  return may_name_compaction_from(body, 0);
}

bool may_name_compaction_portably(std::string_view body) {
  return may_name_compaction_from(body, 0);
}

Result<CompactionPreparation, CompactionError> prepare_deepseek_compaction_request(
    const std::string& body, bool on_deepseek_route) {
  if (on_deepseek_route) return prepare_on_deepseek(body);
  if (!may_name_compaction(body)) return CompactionPreparation{};
  return check_elsewhere(body);
}

}  // namespace pelmora::gateway
