/*
 * Polls the rollout files from a background thread and turns what Codex appends to them into
 * emitted task events and a registry of running tasks. The first pass after inactivity scans the
 * recent files and replaces the registry; later passes read on from the offset stored for each
 * path. Events are emitted without holding the registry's mutex. Offsets and the primed flag have
 * no lock, so passes must not run at the same time.
 */
#include "features/codex/sessions/rollout_watcher.h"

#include <algorithm>
#include <filesystem>
#include <ranges>
#include <set>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/store/files.h"

namespace pelmora::codex {
namespace {

constexpr Duration kPassInterval = 700ms;
constexpr std::int64_t kRecentMs = 900'000;
// Compared with the event's own timestamp. A file that first shows up between passes is read from
// offset 0, and this keeps its old events from being reported as news.
constexpr std::int64_t kFreshEventMs = 60'000;
constexpr std::size_t kMaxRecentFiles = 64;
constexpr std::size_t kDayFolders = 2;
constexpr std::uint64_t kMaxRead = 512 * 1024;

/// The folders named by digits alone, greatest name first.
std::vector<Path> digit_folders(const Path& folder) {
  std::vector<Path> found;
  for (const Path& entry : list_folder(folder).value_or(std::vector<Path>{})) {
    const std::string name = to_utf8(entry.filename());
    std::error_code error;
    if (name.empty() || !std::ranges::all_of(name, is_ascii_digit) || !is_valid_utf8(name) ||
        !std::filesystem::is_directory(entry, error)) {
      continue;
    }
    found.push_back(entry);
  }
  // Names compare as text, so the order is by date only among names of equal width: "12" comes
  // before "05", but "9" would come before "12".
  std::ranges::sort(found, std::greater<>(),
                    [](const Path& path) { return to_utf8(path.filename()); });
  return found;
}

// Walks the greatest year, month and day first and counts folders that exist, not calendar days.
// With 06/01 as the only day of June, the second folder comes from the newest earlier month that
// has one.
std::vector<Path> newest_day_folders(const Path& sessions) {
  std::vector<Path> days;
  for (const Path& year : digit_folders(sessions)) {
    for (const Path& month : digit_folders(year)) {
      for (const Path& day : digit_folders(month)) {
        days.push_back(day);
        if (days.size() == kDayFolders) return days;
      }
    }
  }
  return days;
}

/// Sorts by `key`, keeping the order of equal ones. (The library's stable sort is deprecated in
/// the standard library that we build with.)
template <class T, class Key>
void stable_sort_by(std::vector<T>& items, Key key) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The index breaks ties, so an unstable sort gives a stable order: keys 5, 3, 5 give the indices
  // 1, 0, 2. Items are moved only afterwards, since the key is read from them throughout the sort.
  std::ranges::sort(order, {}, [&](std::size_t i) { return std::pair(key(items[i]), i); });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

void sort_by_time(std::vector<RolloutEvent>& events) {
  stable_sort_by(events, [](const RolloutEvent& event) { return event.at_ms; });
}

}  // namespace

std::vector<RecentRolloutFile> list_recent_rollout_files(const Path& sessions_folder,
                                                         std::int64_t now_ms) {
  std::vector<std::pair<std::int64_t, RecentRolloutFile>> found;
  for (const Path& day : newest_day_folders(sessions_folder)) {
    for (const Path& entry : list_folder(day).value_or(std::vector<Path>{})) {
      auto thread_id = rollout_thread_id(to_utf8(entry.filename()));
      const auto modified = file_modified_ms(entry);
      if (!thread_id || !modified || now_ms - *modified > kRecentMs) continue;
      found.push_back({*modified, {entry, std::move(*thread_id)}});
    }
  }
  stable_sort_by(found, [](const auto& pair) { return -pair.first; });
  if (found.size() > kMaxRecentFiles) found.resize(kMaxRecentFiles);
  std::vector<RecentRolloutFile> files;
  for (auto& [modified, file] : found) files.push_back(std::move(file));
  return files;
}

// `events` and `clock` are kept as references and must outlive the watcher.
RolloutWatcher::RolloutWatcher(std::optional<Path> codex_home, std::function<bool()> active,
                               ipc::EventSink& events, const Clock& clock)
    : sessions_folder_(codex_home ? std::optional(*codex_home / kSessionsFolder) : std::nullopt),
      active_(std::move(active)),
      events_(events),
      clock_(clock) {}

RolloutWatcher::~RolloutWatcher() {
  stop();
}

void RolloutWatcher::start() {
  // A second call while the thread exists does nothing; after stop() a new thread can start and
  // goes on from the offsets kept.
  if (!sessions_folder_ || thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) {
    // Each wait begins after the pass before it, so passes never overlap.
    while (clock_.sleep_for(kPassInterval, stop)) pass();
  });
}

void RolloutWatcher::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // Waits for a pass in progress, so the watcher's own thread must not call this.
  thread_.join();
}

std::vector<RolloutEvent> RolloutWatcher::running_tasks() const {
  std::vector<RolloutEvent> tasks;
  {
    const std::scoped_lock lock(registry_mutex_);
    // Copies under the lock and sorts outside it; the map is ordered by thread id, not by time.
    for (const auto& [thread_id, event] : registry_) tasks.push_back(event);
  }
  sort_by_time(tasks);
  return tasks;
}

void RolloutWatcher::pass() {
  if (!sessions_folder_) return;
  if (!active_ || !active_()) {
    // Makes the next active pass a full scan; the registry stays as it was until then.
    primed_ = false;
    return;
  }
  const std::int64_t now_ms = unix_millis(clock_.now());
  if (primed_) {
    for (const RolloutEvent& event : read_new_events(now_ms)) {
      // The registry changes before the event goes out, so a receiver that asks for
      // running_tasks() sees the new state.
      apply_to_registry(event);
      events_.emit(kRolloutEvent, event);
    }
  } else {
    for (const RolloutEvent& event : replace_registry(full_scan(now_ms), now_ms)) {
      events_.emit(kRolloutEvent, event);
    }
  }
  primed_ = true;
}

std::vector<RolloutEvent> RolloutWatcher::full_scan(std::int64_t now_ms) {
  offsets_.clear();
  std::vector<RolloutEvent> running;
  for (const RecentRolloutFile& file : list_recent_rollout_files(*sessions_folder_, now_ms)) {
    auto scan = codex_rollout_scan_file(file.path, file.thread_id);
    if (!scan) continue;
    // From the end of the last complete line: a line being written is read once it is whole.
    offsets_[file.path] = scan->complete_length;
    if (scan->last_event && scan->last_event->kind == RolloutEventKind::TaskStarted) {
      running.push_back(std::move(*scan->last_event));
    }
  }
  sort_by_time(running);
  return running;
}

std::vector<RolloutEvent> RolloutWatcher::read_new_events(std::int64_t now_ms) {
  std::vector<RolloutEvent> events;
  std::set<Path> recent;
  std::string block;
  for (const RecentRolloutFile& file : list_recent_rollout_files(*sessions_folder_, now_ms)) {
    // Noted before the file is opened, so one that cannot be opened now keeps its offset.
    recent.insert(file.path);
    auto opened = open_rollout(file.path);
    const auto length = opened ? opened->size() : Result<std::uint64_t>(fail("not open"));
    if (!length) continue;
    std::uint64_t& offset = offsets_[file.path];
    if (*length < offset) offset = 0;  // Rewritten: read it again.
    if (*length == offset) continue;
    const std::uint64_t wanted = std::min(*length - offset, kMaxRead);
    block.resize(wanted);
    std::size_t got = 0;
    if (!opened->seek(offset)) continue;
    while (got < wanted) {
      const auto read = opened->read(std::span(block).subspan(got));
      if (!read || *read == 0) break;
      got += *read;
    }
    const std::string_view read = std::string_view(block).substr(0, got);
    const std::size_t last_feed = read.rfind('\n');
    if (last_feed == std::string_view::npos) {
      // A line longer than one read is passed over; a shorter one is read again when whole.
      if (wanted == kMaxRead && got == wanted) offset += kMaxRead;
      continue;
    }
    // The bytes after the last feed are read again next time: from offset 100, with 50 bytes read
    // and the last feed at index 39, the next read starts at 140.
    offset += last_feed + 1;
    for (const std::string_view line : split(read.substr(0, last_feed), "\n")) {
      // Each line on its own, so that one broken byte costs only its line.
      if (trim(line).empty() || !is_valid_utf8(line)) continue;
      auto event = codex_rollout_parse_line(line, file.thread_id);
      if (event && now_ms - event->at_ms <= kFreshEventMs) events.push_back(std::move(*event));
    }
  }
  std::vector<std::string> gone;
  std::erase_if(offsets_, [&](const auto& entry) {
    if (recent.contains(entry.first)) return false;
    std::error_code error;
    // A file may leave the recent list just by growing old; only one that no longer exists ends
    // its task. The link itself is looked at, not its target.
    std::ignore = std::filesystem::symlink_status(entry.first, error);
    if (error == std::errc::no_such_file_or_directory) {
      if (auto id = rollout_thread_id(to_utf8(entry.first.filename()))) gone.push_back(*id);
    }
    return true;
  });
  // Codex writes a task's abort and then moves the rollout to its archive at once, before a pass
  // could read that line: a task whose rollout went away has ended, as a full scan would say.
  {
    const std::scoped_lock lock(registry_mutex_);
    for (const std::string& id : gone) {
      const auto running = registry_.find(id);
      if (running == registry_.end()) continue;
      RolloutEvent aborted = running->second;
      aborted.kind = RolloutEventKind::TaskAborted;
      aborted.at_ms = now_ms;
      events.push_back(std::move(aborted));
    }
  }
  // Events were gathered file by file. Equal times keep their order, so a start and its completion
  // in the same millisecond of one file still reach the registry in that order.
  sort_by_time(events);
  return events;
}

std::vector<RolloutEvent> RolloutWatcher::replace_registry(std::vector<RolloutEvent> running,
                                                           std::int64_t now_ms) {
  std::map<std::string, RolloutEvent, std::less<>> next;
  // The list comes sorted by time, so when two rollouts share a thread id the later start wins.
  for (RolloutEvent& event : running) next.insert_or_assign(event.thread_id, std::move(event));
  std::vector<RolloutEvent> emitted;
  const std::scoped_lock lock(registry_mutex_);
  for (const auto& [thread_id, event] : registry_) {
    if (next.contains(thread_id)) continue;
    RolloutEvent vanished = event;
    vanished.kind = RolloutEventKind::TaskAborted;
    vanished.at_ms = now_ms;
    emitted.push_back(std::move(vanished));
  }
  // Tasks that are already known are reported again. With A and B in the registry and B and C
  // running, A goes out as aborted and B and C as started.
  for (const auto& [thread_id, event] : next) emitted.push_back(event);
  sort_by_time(emitted);
  registry_ = std::move(next);
  return emitted;
}

void RolloutWatcher::apply_to_registry(const RolloutEvent& event) {
  const std::scoped_lock lock(registry_mutex_);
  if (event.kind == RolloutEventKind::TaskStarted) {
    registry_.insert_or_assign(event.thread_id, event);
  } else {
    // Ends the thread's task whatever its turn id; erasing an unknown id does nothing.
    registry_.erase(event.thread_id);
  }
}

}  // namespace pelmora::codex
