/*
 * Runs one answer through the usage, outcome and delta scanners in chunks and gathers what they
 * report, so that runs with other chunk sizes or feeding paths can be compared. One path lets the
 * scanners split the stream themselves, and another splits it once and offers the events to both.
 * A third sets `read_answer_events` against separate passes of a splitter and a counter. The
 * scanners' `finish` comes after the last chunk, and its signals are appended last.
 */
#include "features/gateway/usage/testing/findings.h"

#include <tuple>
#include <vector>

#include <fmt/core.h>

#include "features/gateway/usage/answer_events.h"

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
  // `chunk_size` must be above zero, as `at` advances by it. `substr` clips the last chunk: 10
  // bytes in chunks of 4 give 4, 4 and 2.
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
  // As the stream watcher does: the type read once, and the events that it shows a scanner has no
  // use for not handed to it.
  const auto take = [&](const net::StreamEvent& event) {
    const auto type = leading_type(event.data);
    EventEnvelope envelope(event.data);
    // Both scanners share the one envelope made for the event.
    if (StreamOutcomeScanner::reads(type)) {
      const OutcomeSignals more = outcome.take(event, type, envelope);
      signals.insert(signals.end(), more.begin(), more.end());
    }
    // An event whose type could not be read is handed over too. `response.completed` passes,
    // `response.output_text.delta` does not.
    if (UsageScanner::reads(type)) usage.take(event, type, envelope);
  };
  for (std::size_t at = 0; at < answer.size(); at += chunk_size) {
    const std::string chunk(answer.substr(at, chunk_size));
    events.feed(chunk);
    read_answer_events(events, deltas, chunk, take);
  }
  // Finishing the splitter can release further events, so they are taken before the scanners are
  // finished.
  events.finish();
  while (const auto event = events.next()) take(*event);
  usage.finish();
  const OutcomeSignals last = outcome.finish();
  signals.insert(signals.end(), last.begin(), last.end());
  return {usage.usage(), signals, deltas.count(), deltas.latest()};
}

std::optional<std::string> walks_differ(std::string_view answer,
                                        std::span<const std::size_t> chunk_sizes,
                                        std::size_t limit) {
  net::EventStreamSplitter apart_events(limit);
  net::EventStreamSplitter walked_events(limit);
  DeltaCounter apart_deltas;
  DeltaCounter walked_deltas;
  using Fields = std::vector<std::tuple<std::string, bool, std::string, std::size_t, bool>>;
  const auto add = [](Fields& fields, const net::StreamEvent& event) {
    fields.emplace_back(event.name, event.is_named, event.data, event.size, event.is_too_large);
  };
  Fields apart;
  Fields walked;
  // Compares all that has been gathered so far, so the first difference shows after the chunk that
  // caused it. Equal counts in the second message mean that the latest names differ.
  const auto differ = [&](std::size_t at) -> std::optional<std::string> {
    if (apart != walked) return fmt::format("the events differ after {} bytes", at);
    if (apart_deltas.count() != walked_deltas.count() ||
        apart_deltas.latest() != walked_deltas.latest()) {
      return fmt::format("the deltas differ after {} bytes: {} and {}", at, apart_deltas.count(),
                         walked_deltas.count());
    }
    return std::nullopt;
  };
  // `chunk_sizes` must hold a size above zero. Sizes 1 and 3 cut 6 bytes into 1, 3, 1 and 1.
  std::size_t turn = 0;
  for (std::size_t at = 0; at < answer.size(); ++turn) {
    // A copy, so that a sanitizer notices a read past the chunk.
    const std::string chunk(answer.substr(at, chunk_sizes[turn % chunk_sizes.size()]));
    at += chunk.size();
    apart_events.feed(chunk);
    while (const auto event = apart_events.next()) add(apart, *event);
    apart_deltas.feed(chunk);
    walked_events.feed(chunk);
    read_answer_events(walked_events, walked_deltas, chunk,
                       [&](const net::StreamEvent& event) { add(walked, event); });
    if (auto difference = differ(at)) return difference;
  }
  apart_events.finish();
  while (const auto event = apart_events.next()) add(apart, *event);
  walked_events.finish();
  while (const auto event = walked_events.next()) add(walked, *event);
  // The events released by `finish` are compared only here.
  return differ(answer.size());
}

}  // namespace pelmora::gateway
