#include "features/gateway/usage/usage_scanner.h"

#include <utility>

#include "core/base/log.h"
#include "core/base/text.h"

namespace pelmora::gateway {
namespace {

constexpr std::size_t kMaxJsonSize = UsageScanner::kMaxJsonSize;

void log_too_large() {
  log_line(fmt::format("proxy usage JSON exceeds {} bytes; usage unavailable for this frame",
                       kMaxJsonSize));
}

std::optional<Usage> usage_of_event(std::optional<std::string_view> type, EventEnvelope& envelope) {
  if (!UsageScanner::reads(type)) return std::nullopt;
  const auto& event = envelope.get();
  if (!event || !event->is_whole || !UsageScanner::ends_answer(event->type)) return std::nullopt;
  return event->response_usage;
}

/// The object that begins an event's data, as a stream's usage is captured: what follows it, on
/// its line or on the event's later data lines, is not part of it. None where the data begins
/// with anything else, or the object does not end.
std::optional<std::string_view> leading_object(std::string_view data) {
  data = trim_start(data, " \t\n\f\r");
  if (!data.starts_with('{')) return std::nullopt;
  const auto end = JsonValueEnd().feed(data);
  if (!end) return std::nullopt;
  return data.substr(0, *end);
}

/// Whether the object that begins an event's data, as far as it goes, is more than the scanner
/// reads. Data that begins with anything else has no object to read.
bool exceeds_limit(std::string_view data) {
  if (data.size() <= kMaxJsonSize) return false;
  data = trim_start(data, " \t\n\f\r");
  if (!data.starts_with('{')) return false;
  const auto end = JsonValueEnd().feed(data);
  return end.value_or(data.size()) > kMaxJsonSize;
}

}  // namespace

UsageScanner::UsageScanner(AnswerFormat format) : format_(format), events_(kMaxEventSize) {}

void UsageScanner::feed(std::string_view chunk) {
  if (format_ == AnswerFormat::Json) return collect(chunk);
  events_.feed(chunk);
  read_events();
}

void UsageScanner::finish() {
  if (format_ == AnswerFormat::EventStream) {
    events_.finish();
    read_events();
  }
  body_.reset();
}

void UsageScanner::read_events() {
  while (const auto event = events_.next()) take(*event);
}

void UsageScanner::take(const net::StreamEvent& event) {
  EventEnvelope envelope(event.data);
  take(event, leading_type(event.data), envelope);
}

void UsageScanner::take(const net::StreamEvent& event, std::optional<std::string_view> type,
                        EventEnvelope& envelope) {
  if (event.is_too_large || exceeds_limit(event.data)) return log_too_large();
  if (const auto usage = usage_of_event(type, envelope)) {
    usage_ = usage;
    return;
  }
  // Data that is no JSON as a whole may still begin with a whole object. Looked for only then, so
  // that the usual event is read once.
  if (!reads(type) || envelope.get()) return;
  const auto object = leading_object(event.data);
  if (!object || object->size() == event.data.size()) return;
  EventEnvelope first(*object);
  if (const auto usage = usage_of_event(leading_type(*object), first)) usage_ = usage;
}

void UsageScanner::collect(std::string_view chunk) {
  if (!body_) return;
  if (body_->empty()) {
    // A download of another kind is not worth holding.
    chunk = trim_start(chunk, " \t\n\f\r");
    if (!chunk.empty() && !chunk.starts_with('{')) return body_.reset();
  }
  const auto end = body_end_.feed(chunk);
  if (end) chunk = chunk.substr(0, *end);
  if (body_->size() + chunk.size() > kMaxJsonSize) {
    log_too_large();
    return body_.reset();
  }
  *body_ += chunk;
  if (!end) return;
  if (const auto answer = read_usage_envelope(*body_); answer && answer->is_whole) {
    usage_ = answer->usage;
  }
  body_.reset();
}

}  // namespace pelmora::gateway
