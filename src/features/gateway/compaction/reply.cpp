/*
 * Turns the upstream's answer to a compaction turn into the reply the tool gets. Collecting comes
 * first and bounds the answer in size and time; building then works on the finished body alone. A
 * streamed answer and a plain one are both reduced to one response object, which passes the same
 * checks before its text is sealed in a capsule. The reply is written from that object once, as
 * JSON or as events.
 */
#include "features/gateway/compaction/reply.h"

#include <chrono>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/base/utf8.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/net/event_stream.h"
#include "core/net/header_text.h"

namespace pelmora::gateway {
namespace {

using namespace compaction_messages;

// Failures named in this file differ only in their code and share the message to retry. An error
// from encoding the capsule passes through as it is.
std::unexpected<CompactionError> refuse(std::string_view code) {
  return std::unexpected(CompactionError{code, kRetry});
}

// Only the pair is shortened: "a\r\nb\rc" becomes "a\nb\rc", and a "\r" at the very end stays.
std::string replace_crlf_with_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

/// The final response of a streamed answer: that of its one "response.completed" event.
Result<json::Value, CompactionError> final_response_of_stream(std::string_view body) {
  if (!is_valid_utf8(body)) return refuse("deepseek_compaction_response_invalid");
  const std::string text = replace_crlf_with_lf(body);
  net::EventStreamSplitter splitter(text.size() + 2);
  splitter.feed(text);

  std::optional<json::Value> final;
  const auto take = [&](const net::StreamEvent& event) -> Result<void, CompactionError> {
    if (event.data.empty() || event.data == "[DONE]") return {};
    auto parsed = json::parse(event.data);
    if (!parsed) return refuse("deepseek_compaction_response_invalid");
    const auto type = (*parsed)["type"].as_string();
    // The events are read to the end, so a failure refuses the answer even when it follows a
    // completion.
    if (type == "error" || type == "response.failed" || type == "response.incomplete") {
      return refuse("deepseek_compaction_incomplete");
    }
    if (type == "response.completed") {
      if (final) return refuse("deepseek_compaction_duplicate_completion");
      // A completion without a "response" leaves `final` empty and ends as a missing completion.
      if (const json::Value* response = parsed->find("response")) final = *response;
    }
    return {};
  };
  while (const auto event = splitter.next()) TRY(take(*event));
  // The loop after this takes whatever `finish()` still releases once the input is known to be
  // over.
  splitter.finish();
  while (const auto event = splitter.next()) TRY(take(*event));

  if (!final) return refuse("deepseek_compaction_missing_completion");
  return std::move(*final);
}

/// The texts of the answer's messages, one after another.
std::string summary_of(const json::Array& output) {
  std::string summary;
  bool first = true;
  for (const json::Value& item : output) {
    // Reasoning items are allowed in the answer but add nothing to the summary.
    if (item["type"].as_string() != "message") continue;
    for (const json::Value& part : item["content"].elements()) {
      const auto text = part["text"].as_string();
      if (part["type"].as_string() != "output_text" || !text) continue;
      // A flag rather than a test for an empty summary, so an empty first text still counts: ""
      // and "b" give "\nb".
      if (!std::exchange(first, false)) summary += '\n';
      summary += *text;
    }
  }
  return summary;
}

// A count that is missing or no unsigned number stays empty, and is not reported as zero.
std::optional<std::uint64_t> count(const json::Value& usage, std::string_view key) {
  return usage[key].as_u64();
}

std::string write_events(const json::Value& reply, const json::Value& item) {
  // A copy, since the last event needs the reply with its final status and output.
  json::Value in_progress = reply;
  (*in_progress.as_object())["status"] = "in_progress";
  (*in_progress.as_object())["output"] = json::Array{};
  // No deltas are sent: "added" and "done" both carry the finished item.
  const json::Object events[] = {
      {{"type", "response.created"}, {"response", in_progress}},
      {{"type", "response.in_progress"}, {"response", in_progress}},
      {{"type", "response.output_item.added"}, {"output_index", 0}, {"item", item}},
      {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}},
      {{"type", "response.completed"}, {"response", reply}},
  };
  std::string body;
  std::uint64_t sequence = 0;
  // Each event is copied, as the array is const and the sequence number, 0 to 4, is written into
  // it.
  for (json::Object event : events) {
    event["sequence_number"] = sequence++;
    // Copied out first, because the event is moved away in the call that also needs its type.
    const std::string type(*event["type"].as_string());
    body += net::format_stream_event(type, json::to_text(json::Value(std::move(event))));
  }
  return body;
}

}  // namespace

// Compares the start only, so "; charset=utf-8" may follow. The case of the value has to match.
bool is_event_stream(const net::ResponseHead& head) {
  const auto type = net::header_text(head.headers, "content-type");
  return type && type->starts_with(net::kEventStreamType);
}

Result<CompactionReply, CompactionError> build_compaction_response(std::string_view body,
                                                                   bool upstream_is_sse,
                                                                   bool client_stream) {
  json::Value response;
  if (upstream_is_sse) {
    response = TRY(final_response_of_stream(body));
  } else {
    auto parsed = json::parse(body);
    if (!parsed) return refuse("deepseek_compaction_response_invalid");
    response = std::move(*parsed);
  }

  const json::Value* error = response.find("error");
  // Both must hold: the status is "completed" and "error" is absent or null. A partial summary
  // would otherwise replace the conversation it was meant to preserve.
  if (response["status"].as_string() != "completed" || (error && !error->is_null())) {
    return refuse("deepseek_compaction_incomplete");
  }
  const json::Array* output = response["output"].as_array();
  if (!output) return refuse("deepseek_compaction_response_invalid");
  // Anything else, such as a tool call, refuses the whole answer, as the summary's text alone
  // would silently drop it.
  for (const json::Value& item : *output) {
    const auto type = item["type"].as_string();
    if (type != "message" && type != "reasoning") {
      return refuse("deepseek_compaction_unexpected_output");
    }
  }

  const std::string capsule = TRY(encode_compaction_capsule(summary_of(*output)));
  const json::Value item = json::Object{{"type", "compaction"},
                                        {"id", "cmp_" + crypto::random_uuid_simple()},
                                        {"encrypted_content", capsule}};
  const json::Value& usage = response["usage"];
  // Written anew, not edited: only the id, creation time, model and usage are taken over, and the
  // upstream's output gives way to the one compaction item.
  const json::Value reply = json::Object{{"id", response["id"]},
                                         {"object", "response"},
                                         {"created_at", response["created_at"]},
                                         {"status", "completed"},
                                         {"model", response["model"]},
                                         {"output", json::Array{item}},
                                         {"usage", usage},
                                         {"error", nullptr}};
  return CompactionReply{
      .input_tokens = count(usage, "input_tokens"),
      .output_tokens = count(usage, "output_tokens"),
      .cached_tokens = count(usage["input_tokens_details"], "cached_tokens"),
      .body = client_stream ? write_events(reply, item) : json::to_text(reply),
      .content_type = client_stream ? net::kEventStreamType : "application/json"};
}

// Holds the whole body in memory, which the size limit bounds. Exactly 8 MiB still passes.
Task<Result<std::string, std::optional<CompactionError>>> collect_compaction_response(
    net::ClientResponse& answer, Duration deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Refuses on the declared length before reading the body; the sum in the loop covers what the
  // header does not tell.
  if (answer.content_length() > kMaxCompactionAnswerSize) {
    co_return refuse("deepseek_compaction_response_too_large");
  }

  // Fixed once, so the deadline spans the whole body and not each read: of 300 ms, a chunk that
  // arrives after 200 leaves 100 for the rest.
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  std::string body;
  while (true) {
    // Never below zero, even when the deadline passed while a chunk was being handled.
    const auto left = std::max<Duration>(
        std::chrono::duration_cast<Duration>(give_up - std::chrono::steady_clock::now()), {});
    // Whichever finishes first cancels the other: index 0 is the read, index 1 the timer.
    auto outcome = co_await (answer.read() || net::sleep_for(left));
    if (outcome.index() == 1) co_return refuse("deepseek_compaction_timeout");
    const auto& chunk = std::get<0>(outcome);
    // Kept apart from a broken connection, which is the upstream's failure and gets a code.
    if (!chunk && chunk.error().kind == net::ClientError::Kind::Cancelled) {
      co_return std::unexpected(std::nullopt);
    }
    if (!chunk) co_return refuse("deepseek_compaction_stream_interrupted");
    // An empty chunk marks the end of the body.
    if (chunk->empty()) break;
    // Checked before appending, so the body never grows past the limit.
    if (body.size() + chunk->size() > kMaxCompactionAnswerSize) {
      co_return refuse("deepseek_compaction_response_too_large");
    }
    body += *chunk;
  }
  co_return body;
}

}  // namespace pelmora::gateway
