#include "core/net/event_stream.h"

#include <cstring>
#include <utility>

#include <fmt/core.h>

namespace pelmora::net {
namespace {

/// Takes the first line off `lines`, which ends in a line feed.
std::string_view take_line(std::string_view& lines) {
  std::string_view line = lines.substr(0, lines.find('\n'));
  lines.remove_prefix(line.size() + 1);
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

/// A field's value, without the one blank that may follow its colon.
std::string_view without_blank(std::string_view value) {
  if (value.starts_with(' ')) value.remove_prefix(1);
  return value;
}

std::optional<std::string_view> field_value(std::string_view line, std::string_view label) {
  if (!line.starts_with(label)) return std::nullopt;
  return without_blank(line.substr(label.size()));
}

}  // namespace

std::optional<StreamEvent> EventStreamSplitter::next() {
  PlainLines lines;
  return next(lines);
}

std::optional<StreamEvent> EventStreamSplitter::next_in_walk() {
  while (!unread_.empty()) {
    const char* const start = unread_.data();
    // An event that lies within the chunk has its fields read while its end is found.
    const bool in_place = open_event_.empty() && !is_skipping_;
    const bool is_complete = advance_to_event_end(in_place);
    std::string_view lines(start, unread_.data());

    if (is_skipping_) {
      is_skipping_ = !is_complete;
    } else if (open_event_.size() + lines.size() > max_event_size_) {
      release(open_event_);
      is_skipping_ = !is_complete;
      return StreamEvent{.is_too_large = true};
    } else if (!is_complete) {
      open_event_ += lines;
    } else {
      std::optional<StreamEvent> event;
      if (in_place && found_.data_lines < 2) {
        if (found_.data_lines == 1) {
          event =
              StreamEvent{.name = found_.name, .is_named = found_.is_named, .data = found_.data};
        }
      } else {
        if (!open_event_.empty()) {
          closed_event_ = std::exchange(open_event_, {});
          lines = closed_event_.append(lines);
        }
        event = read_fields(lines);
      }
      if (event) {
        event->size = lines.size();
        return event;
      }
    }
  }
  return std::nullopt;
}

bool EventStreamSplitter::advance_to_event_end(bool note_fields) {
  if (note_fields) found_ = {};
  // Every byte of the answer passes here once, with pointers of the loop's own, and the empty line
  // that ends an event is told without a search.
  const char* at = unread_.data();
  const char* const end = at + unread_.size();
  while (true) {
    const char* const line_end =
        *at == '\n' ? at : static_cast<const char*>(std::memchr(at, '\n', end - at));
    const char* content_end = line_end ? line_end : end;
    while (content_end != at && content_end[-1] == '\r') --content_end;
    if (content_end != at) line_is_empty_ = false;
    if (!line_end) {
      unread_ = {end, 0};
      return false;
    }
    if (note_fields) note_field({at, content_end});
    at = line_end + 1;
    if (std::exchange(line_is_empty_, true)) {
      unread_ = {at, end};
      return true;
    }
    if (at == end) {
      unread_ = {end, 0};
      return false;
    }
  }
}

void EventStreamSplitter::note_field(std::string_view line) {
  if (line.starts_with("data:")) {
    // A second data line is joined with the first, which `read_fields` does.
    if (++found_.data_lines == 1) found_.data = without_blank(line.substr(5));
  } else if (line.starts_with("event:")) {
    found_.name = without_blank(line.substr(6));
    found_.is_named = true;
  }
}

std::optional<StreamEvent> EventStreamSplitter::read_fields(std::string_view lines) {
  StreamEvent event;
  std::size_t data_lines = 0;
  while (!lines.empty()) {
    const std::string_view line = take_line(lines);
    if (const auto name = field_value(line, "event:")) {
      event.name = *name;
      event.is_named = true;
    }
    const auto data = field_value(line, "data:");
    if (!data) continue;
    if (++data_lines == 2) joined_data_ = event.data;
    event.data = data_lines == 1 ? *data : joined_data_.append("\n").append(*data);
  }
  if (data_lines == 0) return std::nullopt;
  return event;
}

std::string format_stream_event(std::string_view name, std::string_view data) {
  return fmt::format("event: {}\ndata: {}\n\n", name, data);
}

}  // namespace pelmora::net
