/*
 * Turns an answer into signals of a success or of refusals. An event stream goes through the
 * splitter, or comes event by event through take; a plain answer is gathered in body_ until its
 * first object or array closes, or until finish. Both kinds meet in classify and share
 * may_succeed_, which a failure or the first completion clears, so the order of events decides the
 * outcome. Signals gather in signals_ until the public call hands them out and empties it.
 */
#include "features/gateway/usage/outcome_scanner.h"

#include <utility>

#include "core/json/json.h"

namespace pelmora::gateway {
namespace {

constexpr std::size_t kMaxPayloadSize = 256 * 1024;

std::optional<std::string_view> gate_code(const json::Value& name) {
  const auto text = name.as_string();
  if (text == "content_policy_violation") return "content_policy_blocked";
  for (const std::string_view code :
       {"cyber_policy", "invalid_prompt", "account_disabled", "content_policy_blocked"}) {
    // The literal is returned, not the text, so that the signal's view stays valid once the
    // payload is gone.
    if (text == code) return code;
  }
  return std::nullopt;
}

}  // namespace

StreamOutcomeScanner::StreamOutcomeScanner(AnswerFormat format, int status)
    : format_(format), events_(kMaxPayloadSize), may_succeed_(status >= 200 && status <= 299) {}

OutcomeSignals StreamOutcomeScanner::feed(std::string_view chunk) {
  if (format_ == AnswerFormat::EventStream) {
    events_.feed(chunk);
    read_events();
  } else if (body_ && body_->size() + chunk.size() <= kMaxPayloadSize) {
    // The end is counted from the chunk's start, so the size held before the append is added: 10
    // bytes held and an end at 3 give the first 13 bytes to judge.
    const std::size_t before = body_->size();
    const auto end = body_end_.feed(chunk);
    *body_ += chunk;
    if (end) judge_whole_answer(before + *end);
  } else {
    // Too large, or judged already: without a body, finish adds no signal.
    body_.reset();
  }
  return std::exchange(signals_, {});
}

// Judged once only: an answer that is not JSON up to there waits for its end.
void StreamOutcomeScanner::judge_whole_answer(std::size_t size) {
  const auto payload = json::parse(std::string_view(*body_).substr(0, size));
  if (!payload) return;
  body_.reset();
  classify(*payload);
  note_completion();
}

OutcomeSignals StreamOutcomeScanner::finish() {
  if (format_ == AnswerFormat::EventStream) {
    events_.finish();
    read_events();
  } else if (body_) {
    if (const auto payload = json::parse(*body_)) classify(*payload);
    note_completion();
  }
  return std::exchange(signals_, {});
}

OutcomeSignals StreamOutcomeScanner::take(const net::StreamEvent& event,
                                          std::optional<std::string_view> type,
                                          EventEnvelope& envelope) {
  if (!event.is_too_large && event.size <= kMaxPayloadSize) {
    classify_event(event.data, type, envelope);
  }
  return std::exchange(signals_, {});
}

void StreamOutcomeScanner::read_events() {
  while (const auto event = events_.next()) {
    if (event->is_too_large) continue;
    EventEnvelope envelope(event->data);
    classify_event(event->data, leading_type(event->data), envelope);
  }
}

// Looks no closer than it must: only an event that may tell of a failure becomes a tree.
void StreamOutcomeScanner::classify_event(std::string_view data,
                                          std::optional<std::string_view> type,
                                          EventEnvelope& envelope) {
  if (data == "[DONE]") return note_completion();
  if (!reads(type)) return;

  const auto& event = envelope.get();
  if (!event) return;
  // The type may stand behind other members, as in {"index":0,"type":"message_stop"}, where no
  // leading type is read.
  if (event->type && is_completion(*event->type)) return note_completion();
  if (event->type && !may_be_failure(*event->type)) return;
  if (const auto payload = json::parse(data)) classify(*payload);
}

void StreamOutcomeScanner::classify(const json::Value& payload) {
  const auto type = payload["type"].as_string();
  if (!type || (type == "response" && payload["status"] == "failed")) {
    note_error_member(payload);
  } else if (type == "error") {
    const json::Value* error = payload.find("error");
    note_failure(error ? *error : payload);
  } else if (type == "response.failed") {
    note_failure(payload["response"]["error"]);
  } else if (type == "response.incomplete") {
    may_succeed_ = false;
  }
}

void StreamOutcomeScanner::note_error_member(const json::Value& owner) {
  // A null error is no failure: {"error":null} with status 200 still ends as a success.
  if (owner["error"].as_object()) note_failure(owner["error"]);
}

void StreamOutcomeScanner::note_failure(const json::Value& error) {
  may_succeed_ = false;
  // The code goes first, then the type: code "other" with type "account_disabled" gives
  // account_disabled.
  const auto code = gate_code(error["code"]).or_else([&] { return gate_code(error["type"]); });
  if (code) signals_.push_back({code});
}

void StreamOutcomeScanner::note_completion() {
  // Cleared as it is read, so a [DONE] after response.completed adds no second success.
  if (std::exchange(may_succeed_, false)) signals_.emplace_back();
}

}  // namespace pelmora::gateway
