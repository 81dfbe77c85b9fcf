/*
 * Reads rollout files, which hold one JSON record per line, in two directions. The backward scan
 * looks for the newest task event and stops there, so a long file is seldom read whole; the
 * forward reader hands out line after line from a given offset. Both put a limit on line length,
 * and so on memory, and skip the text of longer lines. The helpers at file level take thread ids
 * from file names, read file times and rule out lines before the costlier JSON parsing.
 */
#include "features/codex/sessions/rollout.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "core/json/json.h"

namespace pelmora::codex {
namespace {

constexpr std::string_view kPrefix = "rollout-";
constexpr std::string_view kSuffix = ".jsonl";
constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kChunk = 64 * 1024;
// The backward scan passes over a longer line as if it held no event.
constexpr std::size_t kMaxScannedLine = 256 * 1024;
// Large enough that most long lines lie whole in it and are passed on without a copy.
constexpr std::size_t kReadBuffer = 1024 * 1024;

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != kUuidLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    const bool hex = is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hyphen ? c != '-' : !hex) return false;
  }
  return true;
}

std::optional<RolloutEventKind> kind_of(std::string_view type) {
  if (type == "task_started") return RolloutEventKind::TaskStarted;
  if (type == "task_complete") return RolloutEventKind::TaskCompleted;
  if (type == "turn_aborted") return RolloutEventKind::TaskAborted;
  return std::nullopt;
}

/// Backwards through a file: each line, newest first, once its start has been read.
class BackwardScan {
 public:
  // Keeps a reference to the file and a view of the id, so both must outlive the scan. Bytes added
  // to the file beyond `length` are not looked at.
  BackwardScan(platform::File& file, std::uint64_t length, std::string_view thread_id)
      : file_(file), position_(length), thread_id_(thread_id) {}

  // Cuts each chunk at its line feeds from the back. For "A\nB\nC", C is tried first and
  // complete_length becomes 4, just after the last feed; then B is tried. A has no feed before it,
  // so it is carried and tried once the start of the file is reached.
  Result<RolloutScan> run() {
    RolloutScan scan{.length = position_};
    std::string chunk;
    while (position_ > 0) {
      const std::size_t size = std::min<std::uint64_t>(position_, kChunk);
      position_ -= size;
      chunk.resize(size);
      TRY(file_.seek(position_));
      TRY(read_exactly(chunk));
      std::size_t end = size;
      for (;;) {
        // `end` is 0 when the feed just handled was the chunk's first byte. Without the test, end
        // - 1 would wrap round and the search would start again from the chunk's back.
        const std::size_t feed = end == 0 ? std::string::npos : chunk.rfind('\n', end - 1);
        if (feed == std::string::npos) {
          carry_before(std::string_view(chunk).substr(0, end));
          break;
        }
        const std::string_view piece = std::string_view(chunk).substr(feed + 1, end - feed - 1);
        const bool last_line = !feed_seen_;
        if (last_line) {
          feed_seen_ = true;
          // Set once, at the last feed of the file. If the file ends with that feed, the piece
          // after it is empty and this equals the full length.
          scan.complete_length = position_ + feed + 1;
        }
        if (auto event = finish_line(piece)) return found(scan, std::move(*event), last_line);
        // What was carried belonged to the line just finished; left in place, it would be joined
        // to the end of the line before it.
        carried_.clear();
        carried_too_long_ = false;
        end = feed;
      }
    }
    // The start of the file: what is carried is its first line.
    if (auto event = finish_line({})) return found(scan, std::move(*event), !feed_seen_);
    return scan;
  }

 private:
  // A read may return fewer bytes than asked for, hence the loop. Zero bytes mean that the file
  // now ends before the length measured at the start.
  Result<> read_exactly(std::string& chunk) {
    std::size_t done = 0;
    while (done < chunk.size()) {
      const std::size_t got = TRY(file_.read(std::span(chunk).subspan(done)));
      if (got == 0) return fail("rollout shrank while it was read");
      done += got;
    }
    return {};
  }

  /// The last line may still be being written, and so is read again once it ends. A whole record
  /// there is final, though: it is not read a second time when its line feed comes.
  static RolloutScan found(RolloutScan& scan, RolloutEvent event, bool in_last_line) {
    if (in_last_line) scan.complete_length = scan.length;
    scan.last_event = std::move(event);
    return scan;
  }

  /// `text` stands in front of the line that later chunks began.
  void carry_before(std::string_view text) {
    if (carried_too_long_) return;
    // A line of 300 KiB fills the carry with four whole chunks, exactly 256 KiB, and the next
    // piece tips it over. From then on the mark alone is kept, until the line's start is found.
    if (carried_.size() + text.size() > kMaxScannedLine) {
      carried_too_long_ = true;
      carried_.clear();
      return;
    }
    carried_.insert(0, text);
  }

  std::optional<RolloutEvent> finish_line(std::string_view start) {
    if (carried_too_long_ || start.size() + carried_.size() > kMaxScannedLine) return std::nullopt;
    const std::string line = std::string(start) + carried_;
    // Checked on the joined line, because a chunk border may fall inside a character of several
    // bytes.
    if (!is_valid_utf8(line)) return std::nullopt;
    return codex_rollout_parse_line(line, thread_id_);
  }

  platform::File& file_;
  std::uint64_t position_;
  std::string_view thread_id_;
  bool feed_seen_ = false;
  std::string carried_;
  bool carried_too_long_ = false;
};

}  // namespace

// The id is the last 36 characters before the suffix and needs a hyphen in front.
// "rollout-x-<id>.jsonl" gives the id, while "rollout-<id>.jsonl" gives none, as the prefix has
// already used up its only hyphen.
std::optional<std::string> rollout_thread_id(std::string_view file_name) {
  const auto middle = strip_suffix(strip_prefix(file_name, kPrefix).value_or(""), kSuffix);
  if (!middle || middle->size() < kUuidLength + 1 || !is_valid_utf8(file_name)) return std::nullopt;
  const std::string_view id = middle->substr(middle->size() - kUuidLength);
  if ((*middle)[middle->size() - kUuidLength - 1] != '-' || !is_canonical_uuid(id)) {
    return std::nullopt;
  }
  return std::string(id);
}

// Eight hexadecimal digits are 32 bits, so two threads can share a hash; it does not replace the
// id.
std::string rollout_thread_hash(std::string_view thread_id) {
  return crypto::sha256_hex(thread_id).substr(0, 8);
}

std::optional<std::int64_t> file_time_ms(std::filesystem::file_time_type time) {
  // Rounds down and not towards zero: half a millisecond before 1970 becomes -1 and is rejected,
  // where truncation would make it 0.
  const auto since_epoch = std::chrono::floor<std::chrono::milliseconds>(
      std::chrono::file_clock::to_sys(time).time_since_epoch());
  if (since_epoch.count() < 0) return std::nullopt;
  return since_epoch.count();
}

std::optional<std::int64_t> file_modified_ms(const Path& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return file_time_ms(written);
}

bool rollout_line_may_be(std::string_view line,
                         std::initializer_list<std::string_view> quoted_types) {
  for (const std::string_view type : quoted_types) {
    if (line.find(type) != std::string_view::npos) return true;
  }
  // The types are written in "_" and small letters: \u005f to \u007a when escaped.
  const auto hex = [](char c) {
    // Setting this bit turns a capital letter into its small one, so "5F" and "5f" read alike.
    const char lower = static_cast<char>(c | 0x20);
    if (is_ascii_digit(c)) return c - '0';
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
  };
  // The two digits stand 4 and 5 places after the backslash, so an escape cut off by the end of
  // the line is not read.
  for (std::size_t at = line.find("\\u00"); at != std::string_view::npos && at + 5 < line.size();
       at = line.find("\\u00", at + 1)) {
    const int high = hex(line[at + 4]);
    const int low = hex(line[at + 5]);
    const int code = high * 16 + low;
    if (high >= 0 && low >= 0 && code >= 0x5f && code <= 0x7a) return true;
  }
  return false;
}

std::optional<RolloutEvent> codex_rollout_parse_line(std::string_view line,
                                                     std::string_view thread_id) {
  if (!rollout_line_may_be(line, {"\"event_msg\""})) return std::nullopt;
  const auto record = json::parse(trim(line));
  if (!record || (*record)["type"].as_string() != "event_msg") return std::nullopt;
  const json::Value& payload = (*record)["payload"];
  const auto kind = kind_of(payload["type"].as_string().value_or(""));
  const auto at = parse_rfc3339((*record)["timestamp"].as_string().value_or(""));
  // An event needs a known kind and a readable time. A missing turn id does not disqualify it and
  // is passed on as none.
  if (!kind || !at) return std::nullopt;
  const auto turn = payload["turn_id"].as_string();
  return RolloutEvent{.kind = *kind,
                      .thread_id = std::string(thread_id),
                      .thread_hash = rollout_thread_hash(thread_id),
                      .turn_id = turn ? std::optional<std::string>(*turn) : std::nullopt,
                      .at_ms = unix_millis(*at)};
}

Result<platform::File> open_rollout(const Path& path) {
  std::error_code error;
  // status follows links, so a link to a regular file is accepted. The check comes before opening,
  // since opening a named pipe could block until something writes to it.
  const auto status = std::filesystem::status(path, error);
  if (error) return fail(error);
  if (!std::filesystem::is_regular_file(status)) return fail("not a file");
  return platform::File::open(path);
}

Result<RolloutScan> codex_rollout_scan_file(const Path& path, std::string_view thread_id) {
  auto file = TRY(open_rollout(path));
  const std::uint64_t length = TRY(file.size());
  return BackwardScan(file, length, thread_id).run();
}

// Does not seek: the file must already stand at `offset`, from which the count of bytes read goes
// on.
RolloutLineReader::RolloutLineReader(platform::File file, std::size_t max_line,
                                     std::uint64_t offset)
    : file_(std::move(file)), max_line_(max_line), buffer_(kReadBuffer, '\0'), filled_(offset) {}

// Overwrites the buffer, so it may be called only when all of it has been used. Once a read
// returns nothing, the file is not read again, even if it grows.
Result<bool> RolloutLineReader::fill() {
  if (at_end_) return false;
  const std::size_t got = TRY(file_.read(buffer_));
  start_ = 0;
  end_ = got;
  filled_ += got;
  at_end_ = got == 0;
  return got > 0;
}

// The text returned points into the buffer or into line_, so it holds only until the next call. A
// last line without a feed is returned like any other.
Result<std::optional<RolloutLineReader::Line>> RolloutLineReader::next() {
  line_.clear();
  bool too_long = false;
  bool any = false;
  bool any_before = false;
  for (;;) {
    if (start_ == end_ && !TRY(fill())) {
      // Nothing was read since the previous feed, so a file that ends in a feed yields no extra
      // empty line.
      if (!any) return std::nullopt;
      break;
    }
    any = true;
    const char* begin = buffer_.data() + start_;
    const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    const std::size_t taken = feed ? static_cast<std::size_t>(feed - begin) : end_ - start_;
    if (feed && !any_before && taken <= max_line_) {
      // The whole line is in the buffer: no copy.
      start_ += taken + 1;
      return Line{std::string_view(begin, taken), false};
    }
    any_before = true;
    // With a limit of 10, a line of 12 bytes loses its text here, but the loop goes on to its feed
    // so that the next call starts at the following line.
    if (!too_long && line_.size() + taken > max_line_) {
      too_long = true;
      line_.clear();
    }
    if (!too_long) line_.append(begin, taken);
    start_ += taken;
    if (feed) {
      ++start_;
      break;
    }
  }
  return Line{too_long ? std::string_view() : std::string_view(line_), too_long};
}

}  // namespace pelmora::codex
