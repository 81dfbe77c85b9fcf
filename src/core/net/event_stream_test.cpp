#include "core/net/event_stream.h"

#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>

namespace pelmora::net {
namespace {

using Events = std::vector<std::string>;

constexpr std::size_t kLimit = 40;

/// Feeds `stream` in chunks of `chunk_size`, each copied so that no event can point past it, and
/// hands every event to `take` as it comes.
void split_in_chunks(std::string_view stream, std::size_t chunk_size, std::size_t limit,
                     const std::function<void(const StreamEvent&)>& take) {
  EventStreamSplitter splitter(limit);
  const auto collect = [&] {
    while (const auto event = splitter.next()) take(*event);
  };
  for (std::size_t at = 0; at < stream.size(); at += chunk_size) {
    const std::string chunk(stream.substr(at, chunk_size));
    splitter.feed(chunk);
    collect();
  }
  splitter.finish();
  collect();
}

/// Each event as "name|data".
Events split_in_chunks(std::string_view stream, std::size_t chunk_size) {
  Events events;
  split_in_chunks(stream, chunk_size, kLimit, [&](const StreamEvent& event) {
    events.push_back(event.is_too_large ? "too large"
                                        : std::string(event.name) + "|" + std::string(event.data));
  });
  return events;
}

TEST(EventStreamSplitter, GivesTheSameEventsWhereverTheChunksEnd) {
  const std::string fits(kLimit - std::string_view("data:\n\n").size(), 'x');
  const std::pair<std::string, Events> cases[] = {
      {format_stream_event("a", "1") + "data:2\n\n", {"a|1", "|2"}},
      {"event: a\r\ndata:  1\r\n\r\n", {"a| 1"}},
      {"data: 1\r\r\nevent: b\nevent:c\n\nevent: d\n: note\ndata:\n\n", {"c|1", "d|"}},
      {"data: 1\nid: 7\ndata:\ndata: 3\n\n", {"|1\n\n3"}},
      {"\n\n: ping\n\nevent: a\n\ndata: 1\n\n\n", {"|1"}},
      {"data: 1\n\ndata: open", {"|1", "|open"}},
      {"data:" + fits + "\n\n", {"|" + fits}},
      {"data:" + fits + "x\n\ndata: 1\n\n", {"too large", "|1"}},
      {"data:" + fits + fits + fits + "\ndata: 1\n\ndata: 2\n\n", {"too large", "|2"}},
  };
  for (const auto& [stream, events] : cases) {
    for (std::size_t size = 1; size <= stream.size(); ++size) {
      ASSERT_EQ(split_in_chunks(stream, size), events) << stream << " in chunks of " << size;
    }
  }
}

// The lines of an event that lies within its piece are read in place, and those of one that two
// pieces share from a copy: both must read the same, wherever the cut falls, a line's CR and LF
// included.
TEST(EventStreamSplitter, ReadsAnEventCutAnywhereAsOneWhole) {
  const std::string stream =
      "event: a\r\ndata: 1\r\n\r\n"            // CRLF
      ": a comment\nevent:b\ndata:  2\n\n"     // a comment, and a value that keeps a blank
      "data: first\r\ndata:\ndata: third\n\n"  // data of three lines, the second empty
      "id: 9\nevent: only a name\n\r\n"        // no data: no event
      "data: 5\r\r\n\r\r\n"                    // runs of CRs before the LF
      "event: x\ndata: 6\nevent: y\n\n"        // the last name counts
      "data: {\"type\":\"t\"}\n\n";
  const Events events = {"a|1", "b| 2", "|first\n\nthird", "|5", "y|6", R"(|{"type":"t"})"};
  ASSERT_EQ(split_in_chunks(stream, stream.size()), events);
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    EventStreamSplitter splitter(kLimit);
    Events found;
    for (const std::string& piece : {stream.substr(0, cut), stream.substr(cut)}) {
      splitter.feed(piece);
      while (const auto event = splitter.next()) {
        found.push_back(std::string(event->name) + "|" + std::string(event->data));
      }
    }
    ASSERT_EQ(found, events) << "cut at " << cut;
  }
}

/// Every field of every event, as the splitter gives them.
using Fields = std::vector<std::tuple<std::string, bool, std::string, std::size_t, bool>>;

Fields split_fields(std::string_view stream, std::size_t chunk_size, std::size_t limit) {
  Fields fields;
  split_in_chunks(stream, chunk_size, limit, [&](const StreamEvent& event) {
    fields.emplace_back(event.name, event.is_named, event.data, event.size, event.is_too_large);
  });
  return fields;
}

// An event that lies within its chunk in the usual form is read by a straight walk, and anything
// else by the general one. Fed a byte at a time, no event lies within a chunk: both walks must
// give the same, field for field, on streams of the usual lines and of everything that only
// resembles them.
TEST(EventStreamSplitter, ReadsTheUsualFormAsTheGeneralWalkDoes) {
  const std::string_view pieces[] = {"event: response.output_text.delta\n",
                                     "event:a\n",
                                     "event: \n",
                                     "event:\n",
                                     "event: a\rb\n",
                                     "data: {\"type\":\"x\"}\n",
                                     "data:1\n",
                                     "data:  2\n",
                                     "data:\n",
                                     "data: 3\r\n",
                                     "data: 4\r\r\n",
                                     "\n",
                                     "\r\n",
                                     "\r\r\n",
                                     "\r",
                                     ": note\n",
                                     "id: 7\n",
                                     "data",
                                     "event",
                                     "data: 5",
                                     "event: b",
                                     "retry: 1\n",
                                     "dat: 6\n",
                                     " data: 7\n"};
  std::mt19937 random(16);
  for (int round = 0; round < 3000; ++round) {
    std::string stream;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) stream += pieces[random() % std::size(pieces)];
    for (const std::size_t limit : {12, 40, 4096}) {
      ASSERT_EQ(split_fields(stream, stream.size() + 1, limit), split_fields(stream, 1, limit))
          << "limit " << limit << ": " << stream;
    }
  }
}

}  // namespace
}  // namespace pelmora::net
