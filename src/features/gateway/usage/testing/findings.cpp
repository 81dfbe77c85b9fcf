#include "features/gateway/usage/testing/findings.h"

namespace pelmora::gateway {

Findings scan_in_chunks(std::string_view answer, std::size_t chunk_size, AnswerFormat format,
                        int status) {
  UsageScanner usage(format);
  StreamOutcomeScanner outcome(format, status);
  DeltaCounter deltas;
  OutcomeSignals signals;
  const auto add = [&](const OutcomeSignals& more) {
    signals.insert(signals.end(), more.begin(), more.end());
  };
  for (std::size_t at = 0; at < answer.size(); at += chunk_size) {
    // A copy, so that a sanitizer notices a scanner that keeps a view.
    const std::string chunk(answer.substr(at, chunk_size));
    usage.feed(chunk);
    add(outcome.feed(chunk));
    deltas.feed(chunk);
  }
  usage.finish();
  add(outcome.finish());
  return {usage.usage(), signals, deltas.count(), deltas.latest()};
}

Findings scan_split_events(std::string_view answer, std::size_t chunk_size, int status) {
  net::EventStreamSplitter events(UsageScanner::kMaxEventSize);
  UsageScanner usage(AnswerFormat::EventStream);
  StreamOutcomeScanner outcome(AnswerFormat::EventStream, status);
  DeltaCounter deltas;
  OutcomeSignals signals;
  const auto read_events = [&] {
    // As the stream watcher does: the type read once, and the events that it shows a scanner
    // has no use for not handed to it.
    while (const auto event = events.next()) {
      const auto type = leading_type(event->data);
      EventEnvelope envelope(event->data);
      if (StreamOutcomeScanner::reads(type)) {
        const OutcomeSignals more = outcome.take(*event, type, envelope);
        signals.insert(signals.end(), more.begin(), more.end());
      }
      if (UsageScanner::reads(type)) usage.take(*event, type, envelope);
    }
  };
  for (std::size_t at = 0; at < answer.size(); at += chunk_size) {
    const std::string chunk(answer.substr(at, chunk_size));
    events.feed(chunk);
    read_events();
    deltas.feed(chunk);
  }
  events.finish();
  read_events();
  usage.finish();
  const OutcomeSignals last = outcome.finish();
  signals.insert(signals.end(), last.begin(), last.end());
  return {usage.usage(), signals, deltas.count(), deltas.latest()};
}

}  // namespace pelmora::gateway
