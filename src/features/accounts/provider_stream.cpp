#include "features/accounts/provider_stream.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/json/json.h"
#include "features/accounts/provider_errors.h"

namespace pelmora::accounts {
namespace {

bool is_plain_type(std::string_view type) {
  return !type.empty() && type.size() <= 128 && std::ranges::all_of(type, [](char c) {
    return is_ascii_alphanumeric(c) || c == '.' || c == '_';
  });
}

json::Value error_member(const ProviderError& error) {
  return json::Object{{"code", error.code}, {"message", error.message}};
}

net::ServerResponse event_stream_response(const json::Value& event, int status,
                                          net::Headers headers) {
  headers.set("content-type", "text/event-stream");
  headers.set("cache-control", "no-cache");
  return {.status = status, .headers = std::move(headers), .body = format_sse_event(event)};
}

/// How many bytes a character that begins with `lead` takes; 0 for a byte that begins none.
std::size_t sequence_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte < 0x80) return 1;
  if (byte >= 0xC2 && byte <= 0xDF) return 2;
  if (byte >= 0xE0 && byte <= 0xEF) return 3;
  if (byte >= 0xF0 && byte <= 0xF4) return 4;
  return 0;
}

/// The bytes at the end of `text` that begin a character without finishing it.
std::size_t unfinished_tail(std::string_view text) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
    const char byte = text[text.size() - back];
    if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80) continue;
    return sequence_length(byte) > back ? back : 0;
  }
  return 0;
}

}  // namespace

bool SseFrames::lines_are_text(std::string_view chunk) {
  while (!chunk.empty()) {
    const std::size_t line_end = chunk.find('\n');
    std::string_view piece = chunk.substr(0, line_end);
    if (!cut_.empty()) {
      const std::size_t length = sequence_length(cut_[0]);
      const std::size_t taken = std::min(length - cut_.size(), piece.size());
      cut_ += piece.substr(0, taken);
      piece.remove_prefix(taken);
      if (cut_.size() == length) {
        line_is_broken_ |= !is_valid_utf8(cut_);
        cut_.clear();
      }
    }
    if (cut_.empty()) {
      const std::size_t tail = unfinished_tail(piece);
      line_is_broken_ |= !is_valid_utf8(piece.substr(0, piece.size() - tail));
      cut_ = piece.substr(piece.size() - tail);
    }
    if (line_end == std::string_view::npos) return true;
    // A character that the line feed cuts is broken as well.
    if (line_is_broken_ || !cut_.empty()) return false;
    chunk.remove_prefix(line_end + 1);
  }
  return true;
}

Result<std::vector<std::string>> SseFrames::feed(std::string_view chunk) {
  if (!lines_are_text(chunk)) return fail("流式响应编码错误。");
  std::vector<std::string> payloads;
  splitter_.feed(chunk);
  while (const auto event = splitter_.next()) {
    if (event->is_too_large) return fail("单条流式响应过大。");
    std::string payload(event->data);
    const std::string_view name = trim(event->name);
    if (event->is_named) {
      if (auto parsed = json::parse(payload); parsed && parsed->as_object()) {
        if (!parsed->find("type") || name == "error" || name == "response.failed") {
          (*parsed->as_object())["type"] = name;
          payload = json::to_text(*parsed);
        }
      }
    }
    if (trim(payload) == "[DONE]") continue;
    payloads.push_back(std::move(payload));
  }
  return payloads;
}

bool normalize_stream_event(json::Value& event) {
  const std::string type(event["type"].as_string().value_or(""));
  const json::Value* error = event.find("error");
  const bool has_error = error && !error->is_null();
  if (type == "error" || (has_error && type != "response.failed")) {
    const ProviderError extracted = extract_provider_error(event, 502);
    const auto sequence = event["sequence_number"].as_u64();
    event = json::Object{{"type", "error"},
                         {"sequence_number", sequence.value_or(0)},
                         {"error", json::Object{{"type", "provider_oauth_error"},
                                                {"code", extracted.code},
                                                {"message", extracted.message}}}};
  } else if (const json::Value* nested = event["response"].find("error");
             type == "response.failed" || (nested && !nested->is_null())) {
    const ProviderError extracted = extract_provider_error(event, 502);
    json::Object& members = *event.as_object();
    members.erase("message");
    if (!members["response"].as_object()) members["response"] = json::Object{{"status", "failed"}};
    (*members["response"].as_object())["error"] = error_member(extracted);
    if (has_error) members["error"] = error_member(extracted);
  }
  const auto ending = event["type"].as_string();
  return ending == "error" || ending == "response.done" || ending == "response.failed" ||
         ending == "response.completed" || ending == "response.incomplete";
}

bool is_failed_stream_event(const json::Value& event) {
  const auto type = event["type"].as_string();
  if (type == "error" || type == "response.failed" || type == "response.incomplete") return true;
  const json::Value* status = event["response"].find("status");
  return type == "response.done" && status && status->as_string() != "completed";
}

std::string format_sse_event(const json::Value& event) {
  const std::string data = json::to_text(event);
  const auto type = event["type"].as_string();
  if (type && is_plain_type(*type)) return fmt::format("event: {}\ndata: {}\n\n", *type, data);
  return fmt::format("data: {}\n\n", data);
}

json::Value stream_interrupted_event(std::uint64_t next_sequence,
                                     const std::optional<std::string>& response_id) {
  json::Object response{{"object", "response"},
                        {"status", "failed"},
                        {"output", json::Array{}},
                        {"error", json::Object{{"type", "provider_oauth_error"},
                                               {"code", "provider_stream_interrupted"},
                                               {"message", kStreamInterrupted}}}};
  if (response_id) response["id"] = *response_id;
  return json::Object{{"type", "response.failed"},
                      {"sequence_number", next_sequence},
                      {"response", std::move(response)}};
}

net::ServerResponse error_event_stream_response(const json::Value& payload, int backend_status,
                                                int status, net::Headers headers) {
  const ProviderError error = extract_provider_error(payload, backend_status);
  return event_stream_response(
      json::Object{{"type", "response.failed"},
                   {"sequence_number", 0},
                   {"response", json::Object{{"object", "response"},
                                             {"status", "failed"},
                                             {"output", json::Array{}},
                                             {"error", error_member(error)}}}},
      status, std::move(headers));
}

net::ServerResponse completed_event_stream_response(const json::Value& response, int status,
                                                    net::Headers headers) {
  return event_stream_response(json::Object{{"type", "response.completed"}, {"response", response}},
                               status, std::move(headers));
}

bool is_event_stream_content_type(std::optional<std::string_view> value) {
  return value && to_ascii_lower(*value).find("text/event-stream") != std::string::npos;
}

ProviderEventStream::ProviderEventStream(net::ClientResponse upstream, std::string prefix,
                                         Options options)
    : upstream_(std::move(upstream)),
      prefix_(std::move(prefix)),
      options_(options),
      frames_(options.max_event_size) {}

bool ProviderEventStream::take(std::string_view chunk) {
  auto payloads = frames_.feed(chunk);
  if (!payloads) return false;
  for (const std::string& payload : *payloads) {
    auto event = json::parse(payload);
    if (!event || !(*event)["type"].as_string()) return false;
    if (const auto sequence = (*event)["sequence_number"].as_u64()) {
      next_sequence_ =
          std::max(next_sequence_, *sequence == UINT64_MAX ? *sequence : *sequence + 1);
    }
    if (const auto id = (*event)["response"]["id"].as_string()) response_id_ = std::string(*id);
    bool ending = normalize_stream_event(*event);
    const auto type = (*event)["type"].as_string();
    if (options_.images &&
        (type == "image_generation.completed" || type == "image_edit.completed")) {
      ending = ++images_completed_ >= options_.images_expected;
    }
    out_ += format_sse_event(*event);
    if (ending) {
      finished_ = true;
      break;
    }
  }
  return true;
}

void ProviderEventStream::interrupt() {
  log_line("provider oauth stream interrupted or invalid");
  const json::Value event =
      options_.images
          ? json::Value(json::Object{{"type", "error"},
                                     {"error", json::Object{{"type", "provider_oauth_error"},
                                                            {"code", "provider_stream_interrupted"},
                                                            {"message", kStreamInterrupted}}}})
          : stream_interrupted_event(next_sequence_, response_id_);
  out_ += format_sse_event(event);
  finished_ = true;
}

Task<Result<std::string_view>> ProviderEventStream::next() {
  out_.clear();
  if (finished_) {
    if (!ended_) ended_ = true;
    co_return std::string_view();
  }
  if (!prefix_.empty()) {
    const std::string prefix = std::exchange(prefix_, {});
    if (!take(prefix)) interrupt();
    if (!out_.empty()) co_return std::string_view(out_);
  }
  while (out_.empty()) {
    auto chunk = co_await upstream_.read();
    if (!chunk || chunk->empty()) {
      interrupt();
      break;
    }
    if (!take(*chunk)) interrupt();
  }
  co_return std::string_view(out_);
}

}  // namespace pelmora::accounts
