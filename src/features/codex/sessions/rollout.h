#pragma once

// Codex's rollout files: one JSON Lines log per session, which Codex appends to while it runs and
// which can grow to gigabytes. Nothing here reads a rollout whole, and nothing writes one.
//
// Live sessions lie in "sessions/<year>/<month>/<day>/", archived ones flat in
// "archived_sessions/", each named "rollout-<anything>-<thread id>.jsonl".

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "core/platform/files.h"

namespace pelmora::codex {

inline constexpr std::string_view kSessionsFolder = "sessions";
inline constexpr std::string_view kArchivedSessionsFolder = "archived_sessions";

/// The thread id of a rollout file's name, as written, or none when the name is not a rollout's.
std::optional<std::string> rollout_thread_id(std::string_view file_name);

/// The first 8 hexadecimal digits of the SHA-256 of the thread id, which the pet keys tasks by.
std::string rollout_thread_hash(std::string_view thread_id);

/// A file time in milliseconds since the epoch; none before the epoch.
std::optional<std::int64_t> file_time_ms(std::filesystem::file_time_type time);

/// The last change of the file that `path` leads to, in milliseconds since the epoch; none when
/// it cannot be read or lies before the epoch.
std::optional<std::int64_t> file_modified_ms(const Path& path);

enum class RolloutEventKind { TaskStarted, TaskCompleted, TaskAborted };
constexpr auto json_form(RolloutEventKind) {
  return json::spellings<RolloutEventKind>({{RolloutEventKind::TaskStarted, "task_started"},
                                            {RolloutEventKind::TaskCompleted, "task_completed"},
                                            {RolloutEventKind::TaskAborted, "task_aborted"}});
}

/// A task of a thread started, completed or was aborted.
struct RolloutEvent {
  RolloutEventKind kind = RolloutEventKind::TaskStarted;
  std::string thread_id;
  std::string thread_hash;
  std::optional<std::string> turn_id;
  std::int64_t at_ms = 0;

  bool operator==(const RolloutEvent&) const = default;

  static constexpr auto json = record(
      "RolloutEvent", field("kind", &RolloutEvent::kind),
      field("threadId", &RolloutEvent::thread_id), field("threadHash", &RolloutEvent::thread_hash),
      field("turnId", &RolloutEvent::turn_id), field("atMs", &RolloutEvent::at_ms));
};

/// Whether a line may be a record of one of the types given, each in its quotes. Most lines of a
/// rollout are long records of other kinds, which need not be parsed; a line is passed over only
/// when it names none of the types and writes no letter as an escape (JSON may write "event_msg"
/// as "event\u005fmsg").
bool rollout_line_may_be(std::string_view line,
                         std::initializer_list<std::string_view> quoted_types);

/// The task event that one line records, if it records one.
std::optional<RolloutEvent> codex_rollout_parse_line(std::string_view line,
                                                     std::string_view thread_id);

/// Where a rollout stands.
struct RolloutScan {
  std::uint64_t length = 0;
  /// How far the file is read for good: just after the last line feed, where a line after it may
  /// still be being written, or the whole file when that line already gave the last event.
  std::uint64_t complete_length = 0;
  /// The last task event in the file, its last line included, ended or not.
  std::optional<RolloutEvent> last_event;
};

/// Opens a rollout for reading. Only a file is opened: a pipe named like one would hold up its
/// reader, and with it the watcher and the exit, until a writer came.
Result<platform::File> open_rollout(const Path& path);

/// Reads the rollout backwards from its end, in 64 KiB chunks, to its last task event. Lines of
/// more than 256 KiB and lines that are not UTF-8 are passed over. Fails only when the file
/// cannot be opened or read.
Result<RolloutScan> codex_rollout_scan_file(const Path& path, std::string_view thread_id);

/// Reads a file line by line through a fixed buffer. A line longer than the limit is consumed
/// without being kept, so memory stays bounded whatever the file holds. Not thread-safe.
class RolloutLineReader {
 public:
  struct Line {
    std::string_view text;
    /// The line was longer than the limit; `text` is empty.
    bool too_long = false;
  };

  /// Reads `file` from `offset`, where it must stand already.
  RolloutLineReader(platform::File file, std::size_t max_line, std::uint64_t offset = 0);

  /// The next line without its line feed (the last one needs none), none at the end of the file,
  /// or the read's failure. The view lasts until the next call.
  Result<std::optional<Line>> next();

  /// Where in the file the next line starts.
  std::uint64_t position() const { return filled_ - (end_ - start_); }

 private:
  Result<bool> fill();

  platform::File file_;
  const std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  std::uint64_t filled_ = 0;
  std::string line_;
};

}  // namespace pelmora::codex
