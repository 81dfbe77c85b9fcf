#include "features/relays/probe_replies.h"

#include <set>

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/codex/config/masking.h"

namespace pelmora::relays {
namespace {

constexpr std::size_t kMaxReplyLength = 400;
constexpr std::size_t kMaxErrorLength = 300;

json::Value parse_or_null(std::string_view body) {
  return json::parse(body).value_or(json::Value());
}

/// Masked before it is cut, or the cut could leave the start of the key standing.
std::optional<std::string> upstream_error_of(const json::Value& answer, std::string_view key) {
  const auto message = non_blank(answer["error"]["message"].as_string());
  if (!message) return std::nullopt;
  return truncate_with_ellipsis(without_key(*message, key), kMaxErrorLength);
}

}  // namespace

std::string without_key(std::string_view text, std::string_view key) {
  std::string masked(text);
  if (key.empty()) return masked;
  const std::string quoted = json::to_text(json::Value(key));
  const std::string escaped = quoted.substr(1, quoted.size() - 2);
  for (const std::string& form : {replace_all(escaped, "/", "\\/"), escaped, std::string(key)}) {
    masked = replace_all(masked, form, codex::kMask);
  }
  return masked;
}

std::vector<std::string> parse_model_ids(std::string_view body) {
  const json::Value answer = parse_or_null(body);
  std::vector<std::string> ids;
  std::set<std::string_view> seen;
  for (const json::Value& model : (answer.as_array() ? answer : answer["data"]).elements()) {
    const std::string_view id = (model.as_object() ? model["id"] : model).as_string().value_or("");
    if (!id.empty() && seen.insert(id).second) ids.emplace_back(id);
  }
  return ids;
}

ProbeReply parse_responses_reply(std::string_view body, std::string_view key) {
  const json::Value answer = parse_or_null(body);
  ProbeReply reply;
  reply.upstream_error = upstream_error_of(answer, key);

  std::vector<std::string> texts;
  for (const json::Value& item : answer["output"].elements()) {
    const auto type = item["type"].as_string();
    if (type == "image_generation_call") reply.reply_image = true;
    if (type != "message") continue;
    for (const json::Value& part : item["content"].elements()) {
      if (part["type"].as_string() != "output_text") continue;
      if (auto text = non_blank(part["text"].as_string())) texts.push_back(std::move(*text));
    }
  }
  if (!texts.empty()) reply.reply_text = truncate_with_ellipsis(join(texts, "\n"), kMaxReplyLength);
  return reply;
}

ProbeReply parse_images_reply(std::string_view body, std::string_view key) {
  const json::Value answer = parse_or_null(body);
  ProbeReply reply;
  reply.upstream_error = upstream_error_of(answer, key);

  const auto images = answer["data"].elements();
  if (images.empty()) return reply;
  const std::string_view encoded = images.front()["b64_json"].as_string().value_or("");
  if (!encoded.empty()) reply.reply_image_data = "data:image/png;base64," + std::string(encoded);
  reply.reply_image = !encoded.empty() || images.front()["url"].as_string();
  return reply;
}

}  // namespace pelmora::relays
