#include "features/codex/sessions/archive_cleanup.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/platform/folders.h"
#include "core/platform/process.h"
#include "features/codex/sessions/codex_threads.h"
#include "features/codex/sessions/rollout.h"
#include "features/codex/sessions/state_db.h"

namespace pelmora::codex {
namespace {

constexpr std::size_t kFirstLineRead = 256 * 1024;
constexpr std::uint32_t kMinMinor = 147;

constexpr std::string_view kNoProgram =
    "未找到本机任务程序。请先安装 ChatGPT 或 Codex CLI,然后重新扫描。";
constexpr std::string_view kUnknownVersion =
    "无法确认当前工具版本,暂时无法清理。请将 ChatGPT 或 Codex CLI 更新到最新版本后重试。";
constexpr std::string_view kUnreadableArchive =
    "无法读取当前工具的归档目录,暂时无法清理。请确认该目录的访问权限后重新扫描。";
constexpr std::string_view kStillThere =
    "清理未能完成,已停止。请稍后重试;若持续出现,请更新 ChatGPT 或 Codex CLI。";
constexpr std::string_view kGoneWithError =
    "当前工具版本过低,清理过程中出现异常。请将 ChatGPT 或 Codex CLI 更新到最新版本后重试。";
constexpr std::string_view kCannotRun = "无法执行本机任务程序: ";

std::string old_version_notice() {
  return "当前工具版本过低(需要 " + std::string(kCleanupMinVersion) +
         " 或更高),暂时无法清理。请将 ChatGPT 或 Codex CLI 更新到最新版本。";
}

/// Codex's own index of the session, and its memories, read-only; none when it cannot be read.
std::optional<sqlite::Database> open_codex_database(const Path& path) {
  return open_codex_state_db_for_reading(path);
}

std::optional<std::map<std::string, bool, std::less<>>> memory_flags(const Path& home) {
  auto database = open_codex_database(home / "memories_1.sqlite");
  if (!database) return std::nullopt;
  auto rows = database->prepare("select thread_id, selected_for_phase2 from stage1_outputs");
  if (!rows) return std::nullopt;
  return collect_memory_selection_flags(*rows);
}

std::map<std::string, std::string, std::less<>> archived_titles(const Path& home) {
  auto database = open_codex_database(resolve_codex_state_db_path(home));
  if (!database) return {};
  auto rows =
      database->prepare("select id, title from threads where archived = 1 and title is not null");
  return rows ? collect_archived_thread_titles(*rows)
              : std::map<std::string, std::string, std::less<>>{};
}

/// The folder that the first line, the session's metadata, names.
std::optional<std::string> session_cwd(const Path& path) {
  auto file = platform::File::open(path);
  if (!file) return std::nullopt;
  std::string bytes(kFirstLineRead, '\0');
  const auto got = file->read(bytes);
  if (!got) return std::nullopt;
  const std::size_t feed = std::string_view(bytes).substr(0, *got).find('\n');
  if (feed == std::string_view::npos) return std::nullopt;
  const auto record = json::parse(std::string_view(bytes).substr(0, feed));
  if (!record || (*record)["type"].as_string() != "session_meta") return std::nullopt;
  if (!(*record)["payload"].as_object()) return std::nullopt;
  return non_blank((*record)["payload"]["cwd"].as_string());
}

struct ListedSession {
  ArchivedSession session;
  std::optional<std::string> cwd;
};

struct Listing {
  std::vector<ListedSession> sessions;
  bool readable = true;
};

/// A file of its own, not a link: what "codex delete" removes.
bool is_plain_file(const std::filesystem::directory_entry& entry) {
  std::error_code error;
  return std::filesystem::is_regular_file(entry.symlink_status(error));
}

/// The threads, in lower case, that Codex also keeps outside the archive. "codex delete" takes
/// every rollout of a thread, live or archived, whatever the letter case of its id.
std::set<std::string, std::less<>> live_threads(const Path& sessions) {
  std::set<std::string, std::less<>> threads;
  std::error_code error;
  std::filesystem::recursive_directory_iterator entries(
      sessions, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && entries != std::filesystem::recursive_directory_iterator();
       entries.increment(error)) {
    if (auto id = rollout_thread_id(to_utf8(entries->path().filename()));
        id && is_plain_file(*entries)) {
      threads.insert(to_ascii_lower(*id));
    }
  }
  return threads;
}

/// The files of the archive that are named as sessions.
struct ArchiveEntry {
  std::filesystem::directory_entry entry;
  std::string id;
};

Listing list_archive(const Path& home, std::int64_t now_ms) {
  Listing listing;
  const Path archive = home / kArchivedSessionsFolder;
  std::error_code error;
  // Through a link, as the listing goes: one that leads nowhere is no archive at all.
  if (!std::filesystem::exists(std::filesystem::status(archive, error))) return listing;
  std::filesystem::directory_iterator entries(archive, error);
  if (error) {
    listing.readable = false;
    return listing;
  }
  std::vector<ArchiveEntry> named;
  std::map<std::string, int, std::less<>> copies;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    auto id = rollout_thread_id(to_utf8(entries->path().filename()));
    if (!id || !is_plain_file(*entries)) continue;
    ++copies[to_ascii_lower(*id)];
    named.push_back({*entries, std::move(*id)});
  }
  // A thread that has another rollout, live or archived, is not offered: deleting it would take
  // that one too, which the user did not choose.
  const auto live = live_threads(home / kSessionsFolder);
  for (ArchiveEntry& archived : named) {
    const std::filesystem::directory_entry& entry = archived.entry;
    const std::string thread = to_ascii_lower(archived.id);
    if (copies[thread] > 1 || live.contains(thread)) continue;
    std::error_code entry_error;
    const std::uint64_t bytes = entry.file_size(entry_error);
    if (entry_error) continue;
    const auto written = entry.last_write_time(entry_error);
    if (entry_error) continue;
    // A task that still runs in an archived session is not offered: Codex may be writing it.
    if (!codex_thread_is_idle(to_utf8(entry.path()), now_ms, archived.id)) continue;
    listing.sessions.push_back({{.id = std::move(archived.id),
                                 .path = utf8_lossy(to_utf8(entry.path())),
                                 .bytes = bytes,
                                 .last_active_ms = file_time_ms(written).value_or(0),
                                 .file = entry.path()},
                                session_cwd(entry.path())});
  }
  return listing;
}

std::vector<ArchiveProjectGroup> group_sessions(std::vector<ListedSession> sessions,
                                                const std::optional<Path>& home,
                                                const std::optional<std::string>& user_home) {
  const auto roots = home ? codex_read_local_project_roots(*home / ".codex-global-state.json")
                          : std::vector<LocalProjectRoot>{};
  std::map<std::optional<std::string>, ArchiveProjectGroup> groups;
  for (ListedSession& listed : sessions) {
    std::optional<CwdClassification> place;
    if (listed.cwd) place = codex_classify_thread_cwd(*listed.cwd, roots, user_home);
    const auto key = place ? std::optional(place->key) : std::nullopt;
    auto [group, added] = groups.try_emplace(key);
    if (added) {
      group->second.cwd = key;
      group->second.kind = place ? place->kind : ArchiveGroupKind::Unknown;
      group->second.project_name = place ? place->label : std::nullopt;
    }
    group->second.total_bytes += listed.session.bytes;
    group->second.sessions.push_back(std::move(listed.session));
  }
  std::vector<ArchiveProjectGroup> result;
  for (auto& [key, group] : groups) {
    std::error_code error;
    if (group.kind == ArchiveGroupKind::Temporary) {
      group.exists = true;
    } else if (key) {
      // Through links, as the folder is opened; one that cannot be examined is not there.
      group.exists = std::filesystem::is_directory(to_path(*key), error) && !error;
      group.display_cwd = tilde_abbreviate_path(*key, user_home);
    }
    std::ranges::sort(group.sessions, [](const ArchivedSession& a, const ArchivedSession& b) {
      return a.bytes != b.bytes ? a.bytes > b.bytes : a.id < b.id;
    });
    result.push_back(std::move(group));
  }
  std::ranges::sort(result, [](const ArchiveProjectGroup& a, const ArchiveProjectGroup& b) {
    return a.total_bytes != b.total_bytes ? a.total_bytes > b.total_bytes : a.cwd < b.cwd;
  });
  return result;
}

/// "exit=" tells Codex's own exit code, or None when a signal ended it.
std::string detail_of(const platform::ProcessOutput& ran, bool file_gone, std::string_view bin) {
  const std::string exit =
      ran.code_reported ? "Some(" + std::to_string(ran.exit_code) + ")" : std::string("None");
  return "exit=" + exit + " file_gone=" + (file_gone ? "true" : "false") +
         " bin=" + std::string(bin) + " stderr=" + std::string(trim(utf8_lossy(ran.errors)));
}

}  // namespace

bool archive_cleanup_version_ok(std::string_view version) {
  for (const std::string_view word : split(collapse_white_space(version), " ")) {
    const std::string_view head = word.substr(0, word.find_first_of("-."));
    if (head.empty() || !std::ranges::all_of(head, is_ascii_digit) ||
        word.find('.') == std::string_view::npos) {
      continue;
    }
    const auto pieces = split(word.substr(0, word.find('-')), ".");
    const auto major = parse_integer<std::uint32_t>(pieces[0]);
    const auto minor = pieces.size() > 1 && !pieces[1].empty()
                           ? parse_integer<std::uint32_t>(pieces[1])
                           : std::nullopt;
    return major && minor && (*major > 0 || *minor >= kMinMinor);
  }
  return false;
}

std::map<std::string, std::string, std::less<>> collect_archived_thread_titles(
    sqlite::Statement& rows) {
  std::map<std::string, std::string, std::less<>> titles;
  while (rows.step().value_or(false)) {
    std::string id;
    std::string title;
    if (!rows.read_row(id, title) || trim(title).empty()) continue;
    titles.insert_or_assign(std::move(id), std::move(title));
  }
  return titles;
}

std::map<std::string, bool, std::less<>> collect_memory_selection_flags(sqlite::Statement& rows) {
  std::map<std::string, bool, std::less<>> flags;
  while (rows.step().value_or(false)) {
    std::string id;
    std::int64_t selected = 0;
    if (!rows.read_row(id, selected)) continue;
    flags.insert_or_assign(std::move(id), selected != 0);
  }
  return flags;
}

ArchiveCleanup::ArchiveCleanup(const CodexConfig& codex, const CodexLocator& locator,
                               ipc::EventSink& events, const Clock& clock)
    : codex_(codex), locator_(locator), events_(events), clock_(clock) {}

ArchiveCleanupEnv ArchiveCleanup::environment(const Path& archive, bool readable,
                                              std::stop_token stop) const {
  ArchiveCleanupEnv env{.archive_dir = utf8_lossy(to_utf8(archive)), .archive_readable = readable};
  const auto bin = locator_.locate_cli();
  if (bin) {
    env.program = *bin;
    env.codex_bin = utf8_lossy(to_utf8(*bin));
    env.codex_bundled = env.codex_bin->find(".app/Contents/") != std::string::npos;
    const auto ran = platform::run({*bin, {"--version"}, codex_.environment()},
                                   {.deadline = {.stop = std::move(stop)}});
    if (ran && ran->succeeded()) env.codex_version = non_blank(utf8_lossy(ran->output));
  }
  if (!bin) {
    env.notice = kNoProgram;
  } else if (!env.codex_version) {
    env.notice = kUnknownVersion;
  } else if (!archive_cleanup_version_ok(*env.codex_version)) {
    env.notice = old_version_notice();
  } else {
    env.version_ok = true;
    if (!readable) env.notice = kUnreadableArchive;
  }
  env.ready = !env.notice;
  return env;
}

Result<ArchiveScanResult> ArchiveCleanup::scan(std::stop_token stop) const {
  const Path home = TRY(codex_.home());
  const Path archive = home / kArchivedSessionsFolder;
  Listing listing = list_archive(home, unix_millis(clock_.now()));

  const auto titles = archived_titles(home);
  const auto memories = memory_flags(home);
  ArchiveScanResult result;
  for (ListedSession& listed : listing.sessions) {
    ArchivedSession& session = listed.session;
    if (const auto title = titles.find(session.id); title != titles.end()) {
      session.title = title->second;
    }
    if (!memories) {
      session.memory = ArchiveMemoryState::Unknown;
    } else if (const auto flag = memories->find(session.id); flag == memories->end()) {
      session.memory = ArchiveMemoryState::NotExtracted;
    } else {
      session.memory = flag->second ? ArchiveMemoryState::Merged : ArchiveMemoryState::Pending;
    }
    result.total_bytes += session.bytes;
    ++result.total_count;
  }
  const auto user_home = platform::home_folder(codex_.environment());
  result.projects = group_sessions(std::move(listing.sessions), home,
                                   user_home ? std::optional(to_utf8(*user_home)) : std::nullopt);
  result.env = environment(archive, listing.readable, std::move(stop));
  return result;
}

Result<ArchiveDeleteResult> ArchiveCleanup::remove(const std::vector<std::string>& ids,
                                                   std::stop_token stop) {
  cancel_requested_.exchange(false);
  const ArchiveScanResult scanned = TRY(scan(stop));
  if (!scanned.env.ready) return fail(*scanned.env.notice);
  std::map<std::string_view, const ArchivedSession*> by_id;
  for (const ArchiveProjectGroup& group : scanned.projects) {
    for (const ArchivedSession& session : group.sessions) by_id.emplace(session.id, &session);
  }
  // Each session once, in the order asked, of those that are still there.
  std::vector<const ArchivedSession*> kept;
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    const auto found = by_id.find(id);
    if (found != by_id.end() && seen.insert(found->first).second) kept.push_back(found->second);
  }

  const std::string& bin = *scanned.env.codex_bin;
  ArchiveDeleteResult result;
  const auto total = static_cast<std::uint64_t>(kept.size());
  std::uint64_t handled = 0;
  for (const ArchivedSession* session : kept) {
    if (cancel_requested_.load() || stop.stop_requested()) {
      result.cancelled = true;
      return result;
    }
    events_.emit(kCleanupEvent, CleanupProgress{"progress", handled++, total, result.freed_bytes});
    // A deletion takes a while, and the user may bring a session back from the archive meanwhile:
    // Codex would then delete it where it now lives. A session no longer in the archive is left.
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(session->file, error))) {
      continue;
    }
    const auto ran = platform::run(
        {*scanned.env.program, {"delete", "--force", session->id}, codex_.environment()},
        {.deadline = {.stop = stop}});
    if (!ran) {
      result.failed = ArchiveDeleteFailure{.id = session->id,
                                           .message = std::string(kCannotRun) + ran.error().message,
                                           .detail = "bin=" + bin + " error=" + ran.error().message,
                                           .file_gone = false};
      return result;
    }
    std::ignore = std::filesystem::symlink_status(session->file, error);
    // Only a file that is not found is gone; one that cannot be looked at may well be there.
    const bool gone = error == std::errc::no_such_file_or_directory;
    if (!gone || !ran->succeeded()) {
      result.failed =
          ArchiveDeleteFailure{.id = session->id,
                               .message = std::string(gone ? kGoneWithError : kStillThere),
                               .detail = detail_of(*ran, gone, bin),
                               .file_gone = gone};
      return result;
    }
    result.deleted_ids.push_back(session->id);
    ++result.deleted;
    result.freed_bytes += session->bytes;
  }
  events_.emit(kCleanupEvent, CleanupProgress{"done", total, total, result.freed_bytes});
  return result;
}

}  // namespace pelmora::codex
