#pragma once

#include <cstddef>
#include <cstring>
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

  /// The same, where `lines` finds the line ends of the events that the straight pass reads (see
  /// `take_usual_event`), and so sees every byte of them, for a caller that looks at those bytes
  /// on the same pass:
  ///
  ///     lines.start()           an event's first line comes next
  ///     lines.end_of(from, end) the first LF in [from, end), or null; `from` follows a label
  ///     lines.taken(from, end)  the event of these bytes is taken, whole, from a line's start
  ///
  /// What the general walk reads it is not shown. All of it is inlined, so that a search in
  /// vectors takes the caller's instructions.
  template <class Lines>
  [[gnu::always_inline]] std::optional<StreamEvent> next(Lines& lines) {
    release(closed_event_);
    release(joined_data_);
    if (auto event = take_usual_event(lines)) return event;
    return next_in_walk();
  }

  /// Hands each event that `next(lines)` would give to `take`, in order. An event of the straight
  /// pass goes to `take` from the pass itself, not through the walk's result, so that where
  /// `take` is inlined its fields may stay in registers.
  template <class Lines, class Take>
  [[gnu::always_inline]] void take_each(Lines& lines, Take& take) {
    for (;;) {
      release(closed_event_);
      release(joined_data_);
      if (const auto event = take_usual_event(lines)) {
        take(*event);
        continue;
      }
      const auto event = next_in_walk();
      if (!event) return;
      take(*event);
    }
  }

 private:
  /// Finds line ends with libc's search.
  struct PlainLines {
    void start() {}
    static const char* end_of(const char* from, const char* end) {
      return static_cast<const char*>(std::memchr(from, '\n', end - from));
    }
    void taken(const char*, const char*) {}
  };

  /// Unlike `clear`, gives the memory back: one large event must not burden a long stream.
  static void release(std::string& buffer) {
    if (!buffer.empty()) std::string().swap(buffer);
  }

  /// The next event where it has the usual form, lies within the chunk and begins where nothing
  /// of an event is held: an "event:" line or none, one "data:" line and the empty line, each
  /// ending in LF after any CRs. As the general walk would read it, in one straight pass; none
  /// for anything else, which the general walk then reads from the same byte.
  template <class Lines>
  [[gnu::always_inline]] std::optional<StreamEvent> take_usual_event(Lines& lines);
  /// Takes the line at `at` if it begins with `label` and ends within the chunk, and notes its
  /// value without its CRs.
  template <class Lines>
  [[gnu::always_inline]] static bool take_value_line(Lines& lines, const char*& at, const char* end,
                                                     std::string_view label,
                                                     std::string_view& value);
  /// The next event as the general walk reads it.
  std::optional<StreamEvent> next_in_walk();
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

template <class Lines>
bool EventStreamSplitter::take_value_line(Lines& lines, const char*& at, const char* end,
                                          std::string_view label, std::string_view& value) {
  if (static_cast<std::size_t>(end - at) <= label.size() ||
      std::memcmp(at, label.data(), label.size()) != 0) {
    return false;
  }
  const char* const value_begin = at + label.size();
  const char* const line_end = lines.end_of(value_begin, end);
  if (!line_end) return false;
  const char* value_end = line_end;
  while (value_end != value_begin && value_end[-1] == '\r') --value_end;
  value = {value_begin, value_end};
  // Without the one blank that may follow the colon.
  if (value.starts_with(' ')) value.remove_prefix(1);
  at = line_end + 1;
  return true;
}

template <class Lines>
std::optional<StreamEvent> EventStreamSplitter::take_usual_event(Lines& lines) {
  // Only at a line's start, with nothing of an event held and no event passed over.
  if (!open_event_.empty() || is_skipping_ || !line_is_empty_) return std::nullopt;
  const char* const begin = unread_.data();
  const char* const end = begin + unread_.size();
  const char* at = begin;
  lines.start();
  StreamEvent event;
  event.is_named = take_value_line(lines, at, end, "event:", event.name);
  if (!take_value_line(lines, at, end, "data:", event.data)) return std::nullopt;
  // The empty line that ends it.
  while (at != end && *at == '\r') ++at;
  if (at == end || *at != '\n') return std::nullopt;
  ++at;
  event.size = at - begin;
  if (event.size > max_event_size_) return std::nullopt;
  unread_ = {at, end};
  lines.taken(begin, at);
  return event;
}

}  // namespace pelmora::net
