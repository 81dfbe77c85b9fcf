#include "features/gateway/upstream/stream_watcher.h"

#include <utility>

#include "core/net/header_text.h"
#include "features/gateway/upstream/header_rules.h"
#include "features/gateway/usage/answer_events.h"
#include "features/gateway/usage/envelope.h"

namespace pelmora::gateway {
namespace {

/// Between progress events of one phase.
constexpr Duration kProgressInterval = 350ms;

AnswerFormat format_of(const net::ResponseHead& head) {
  return net::has_media_type(head.headers, net::kEventStreamType) ? AnswerFormat::EventStream
                                                                  : AnswerFormat::Json;
}

Phase phase_after(std::optional<DeltaKind> delta) {
  if (!delta) return Phase::Receiving;
  return delta == DeltaKind::Reasoning ? Phase::Reasoning : Phase::Writing;
}

}  // namespace

StreamWatcher::StreamWatcher(const net::ResponseHead& head, RequestTracker tracker,
                             GateNotices* notices, const Clock& clock)
    : tracker_(std::move(tracker)),
      notices_(notices),
      clock_(clock),
      has_gate_header_(head.headers.contains(kGateHeader)),
      // The media type is read once: it is a lookup of the field and a trim and compare of it.
      is_event_stream_(format_of(head) == AnswerFormat::EventStream),
      outcome_(format(), head.status),
      usage_(format()),
      last_report_(clock.steady_now()) {}

void StreamWatcher::watch(std::string_view chunk) {
  if (is_event_stream_) {
    events_.feed(chunk);
    read_answer_events(events_, deltas_, chunk,
                       [&](const net::StreamEvent& event)
                           __attribute__((always_inline)) { take(event); });
  } else {
    if (notices_) apply(outcome_.feed(chunk));
    usage_.feed(chunk);
    deltas_.feed(chunk);
  }
  *tracker_.facts().bytes_out += chunk.size();
  note_tokens();
  report_progress();
}

void StreamWatcher::finish() {
  if (is_event_stream_) {
    events_.finish();
    read_events();
  }
  if (notices_) apply(outcome_.finish());
  usage_.finish();
  note_tokens();
  tracker_.end();
}

void StreamWatcher::break_off(const net::ClientError& error) {
  // A tool that hangs up has had what it wanted, or was told to stop: nothing has failed.
  if (error.kind != net::ClientError::Kind::Cancelled) {
    tracker_.facts().error = "upstream_stream_interrupted: " + error.chain();
    tracker_.facts().failure = "stream_interrupted";
  }
  if (is_event_stream_) {
    events_.finish();
    while (const auto event = events_.next()) usage_.take(*event);
  }
  usage_.finish();
  note_tokens();
  tracker_.end();
}

void StreamWatcher::read_events() {
  while (const auto event = events_.next()) take(*event);
}

void StreamWatcher::take(const net::StreamEvent& event) {
  // Nearly every event is an output delta, which neither scanner reads.
  static_assert(!StreamOutcomeScanner::reads(kOutputDelta) && !UsageScanner::reads(kOutputDelta));
  if (output_delta_type_at(event.data) == 0) take_other(event);
}

void StreamWatcher::take_other(net::StreamEvent event) {
  // Both ask for the event's type first, and most of the other events, the other deltas, neither
  // reads further. An event that ends the answer both read, from one reading.
  const auto type = leading_type(event.data);
  EventEnvelope envelope(event.data);
  if (notices_ && StreamOutcomeScanner::reads(type)) apply(outcome_.take(event, type, envelope));
  if (UsageScanner::reads(type)) usage_.take(event, type, envelope);
}

void StreamWatcher::apply(const OutcomeSignals& signals) {
  for (const OutcomeSignal& signal : signals) {
    if (signal.gate_code) {
      notices_->announce(
          {.code = std::string(*signal.gate_code), .request_id = tracker_.facts().request_id});
    } else if (!has_gate_header_) {
      notices_->note_success();
    }
  }
}

void StreamWatcher::note_tokens() {
  CodexProxyEvent& facts = tracker_.facts();
  const Usage usage = usage_.usage().value_or(Usage{});
  facts.input_tokens = usage.input_tokens;
  facts.cached_tokens = usage.cached_tokens();
  facts.tokens_out = usage.output_tokens.value_or(deltas_.count());
}

void StreamWatcher::report_progress() {
  const SteadyTime now = clock_.steady_now();
  if (!first_chunk_) first_chunk_ = now;
  const Phase phase = phase_after(deltas_.latest());
  const bool is_new_phase = std::exchange(tracker_.facts().phase, phase) != phase;
  if (!is_new_phase && now - last_report_ < kProgressInterval) return;
  last_report_ = now;
  tracker_.report_progress(std::chrono::floor<Duration>(now - *first_chunk_));
}

}  // namespace pelmora::gateway
