#include <cstdlib>
#include <tuple>
#include <vector>

#include <fmt/core.h>

#include "core/json/json.h"
#include "core/net/event_stream.h"
#include "features/gateway/usage/testing/findings.h"

namespace pelmora::gateway {
namespace {

/// The delta counter's search in blocks counts as the portable one, wherever the chunks end.
void check_deltas(std::string_view answer, std::size_t chunk_size) {
  DeltaCounter in_blocks;
  DeltaCounter portable = DeltaCounter::portable();
  for (std::size_t at = 0; at < answer.size(); at += chunk_size) {
    in_blocks.feed(answer.substr(at, chunk_size));
    portable.feed(answer.substr(at, chunk_size));
    if (in_blocks.count() != portable.count() || in_blocks.latest() != portable.latest()) {
      std::abort();
    }
  }
}

/// Every field of every event. Fed a byte at a time, no event lies within one chunk, so that the
/// splitter's general walk reads them all; fed whole, its straight walk reads those of the usual
/// form.
auto split_fields(std::string_view answer, std::size_t chunk_size) {
  net::EventStreamSplitter splitter(UsageScanner::kMaxEventSize);
  std::vector<std::tuple<std::string, bool, std::string, std::size_t, bool>> fields;
  const auto collect = [&] {
    while (const auto event = splitter.next()) {
      fields.emplace_back(event->name, event->is_named, event->data, event->size,
                          event->is_too_large);
    }
  };
  for (std::size_t at = 0; at < answer.size(); at += chunk_size) {
    splitter.feed(answer.substr(at, chunk_size));
    collect();
  }
  splitter.finish();
  collect();
  return fields;
}

/// Where the chunks end makes no difference, nor whether one split gives the events to both
/// scanners.
void check(std::string_view answer) {
  for (const AnswerFormat format : {AnswerFormat::EventStream, AnswerFormat::Json}) {
    const Findings whole = scan_in_chunks(answer, answer.size(), format);
    for (const std::size_t chunk_size : {1, 7, 50}) {
      if (scan_in_chunks(answer, chunk_size, format) != whole) std::abort();
      if (format == AnswerFormat::EventStream && scan_split_events(answer, chunk_size) != whole) {
        std::abort();
      }
    }
  }
}

/// The quick reading of a usage gives what the record's reader gives, for any one JSON value that
/// simdjson reads too.
void check_usage(std::string_view text) {
  if (!json::parse(text)) return;
  const auto envelope = read_usage_envelope(fmt::format(R"({{"usage":{},"type":"x"}})", text));
  if (!envelope) return;
  if (envelope->type != "x" || envelope->usage != to_optional(json::parse<Usage>(text))) {
    std::abort();
  }
}

}  // namespace
}  // namespace pelmora::gateway

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  pelmora::gateway::check({data, size});
  // The leading type's compare of the commonest start reads as the full reading does.
  if (pelmora::gateway::leading_type({data, size}) !=
      pelmora::gateway::read_leading_type({data, size})) {
    std::abort();
  }
  if (pelmora::gateway::split_fields({data, size}, size + 1) !=
      pelmora::gateway::split_fields({data, size}, 1)) {
    std::abort();
  }
  // The one walk of the splitter and the counter gives what their own passes give, wherever the
  // chunks end: whole, and in sizes that the input's first and middle bytes choose.
  if (size > 0) {
    const std::size_t whole[] = {size + 1};
    const std::size_t cuts[] = {1 + static_cast<unsigned char>(data[0]) % 97u, 33,
                                1 + static_cast<unsigned char>(data[size / 2]) % 200u};
    for (const std::size_t limit :
         {std::size_t{40}, pelmora::gateway::UsageScanner::kMaxEventSize}) {
      if (pelmora::gateway::walks_differ({data, size}, whole, limit) ||
          pelmora::gateway::walks_differ({data, size}, cuts, limit)) {
        std::abort();
      }
    }
  }
  pelmora::gateway::check_usage({data, size});
  for (const std::size_t chunk_size : {1, 50, 4096}) {
    pelmora::gateway::check_deltas({data, size}, chunk_size);
  }
  return 0;
}
