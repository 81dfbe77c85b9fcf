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

}  // namespace pelmora::gateway
