#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::net {

inline constexpr std::string_view kEventStreamType = "text/event-stream";

struct StreamEvent {
  /// What follows "event:" on its last such line; empty without one.
  std::string_view name;
  /// It has an "event:" line, perhaps with nothing after the colon.
  bool is_named = false;
  /// What follows "data:" on each such line, joined by line feeds.
  std::string_view data;
  /// All of its lines, as they count against the limit.
  std::size_t size = 0;
  /// The event has just outgrown the limit. Nothing of it is kept, and its rest is passed over.
  bool is_too_large = false;
};

/// Cuts a stream of server-sent events into its events, wherever its chunks end. Lines end in LF or
/// CRLF. Time is linear, and an event that lies within one chunk is not copied. For one thread.
///
///     splitter.feed(chunk);
///     while (const auto event = splitter.next()) ...
class EventStreamSplitter {
 public:
  /// The limit counts all of an event's lines, with the empty one that ends it.
  explicit EventStreamSplitter(std::size_t max_event_size) : max_event_size_(max_event_size) {}

  /// `chunk` must stay valid, and no other be fed, until `next` has given none.
  void feed(std::string_view chunk) { unread_ = chunk; }
  /// Ends an event that the stream left open, so that `next` gives it.
  void finish() { feed("\n\n"); }

  /// The next complete event, valid until the next call. One without a data line is passed over.
  std::optional<StreamEvent> next();

 private:
  /// The next event where it has the usual form, lies within the chunk and begins where nothing
  /// of an event is held: an "event:" line or none, one "data:" line and the empty line, each
  /// ending in LF after any CRs. As the general walk would read it, in one straight pass; none
  /// for anything else, which the general walk then reads from the same byte.
  [[gnu::always_inline]] std::optional<StreamEvent> take_usual_event();
  /// Moves past the empty line that ends the event, or else past the chunk. True in the first case.
  /// With `note_fields`, notes the fields of the lines that it passes in `found_`.
  bool advance_to_event_end(bool note_fields);
  void note_field(std::string_view line);
  std::optional<StreamEvent> read_fields(std::string_view lines);

  std::size_t max_event_size_;
  std::string_view unread_;
  /// What earlier chunks held of the open event.
  std::string open_event_;
  /// Hold what the last event refers to, where the chunk cannot.
  std::string closed_event_;
  std::string joined_data_;
  /// The fields of an event that lies within its chunk, as its lines are passed.
  struct {
    std::string_view name;
    bool is_named = false;
    std::string_view data;
    std::size_t data_lines = 0;
  } found_;
  bool line_is_empty_ = true;
  bool is_skipping_ = false;
};

/// An event as it is sent. Neither text may hold a line break.
std::string format_stream_event(std::string_view name, std::string_view data);

}  // namespace pelmora::net
