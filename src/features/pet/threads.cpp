#include "features/pet/threads.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/base/text.h"
#include "core/store/sqlite.h"
#include "features/codex/sessions/rollout.h"

namespace pelmora::pet {
namespace {

// Newer databases name a thread in `name` and keep times in milliseconds; older ones have only
// `title` and `updated_at`.
constexpr std::string_view kNewerOne =
    "select id, coalesce(nullif(trim(name), ''), nullif(trim(title), ''), nullif(trim(preview), "
    "'')), cwd, coalesce(nullif(updated_at_ms, 0), updated_at * 1000) from threads where id = ?1 "
    "and coalesce(nullif(trim(name), ''), nullif(trim(title), ''), nullif(trim(preview), '')) is "
    "not null limit 1";
constexpr std::string_view kOlderOne =
    "select id, title, cwd, updated_at * 1000 from threads where id = ?1 and title is not null "
    "limit 1";
constexpr std::string_view kNewerRecent =
    "select id, coalesce(nullif(trim(name), ''), nullif(trim(title), ''), nullif(trim(preview), "
    "'')), cwd, coalesce(nullif(updated_at_ms, 0), updated_at * 1000) from threads where archived "
    "= 0 and coalesce(nullif(trim(name), ''), nullif(trim(title), ''), nullif(trim(preview), '')) "
    "is not null order by recency_at_ms desc, updated_at_ms desc limit 50";
constexpr std::string_view kOlderRecent =
    "select id, title, cwd, updated_at * 1000 from threads where archived = 0 and title is not "
    "null order by updated_at desc limit 50";

constexpr auto kBusyTimeout = std::chrono::milliseconds(1500);

Result<sqlite::Database> open_read_only(const Path& database) {
  // The path is given as a file name, never as a URI, so no character in it has a meaning.
  return sqlite::Database::open(database, sqlite::Open::ReadOnly, kBusyTimeout);
}

std::string_view last_component(std::string_view folder) {
  const auto end = folder.find_last_not_of("/\\");
  if (end == std::string_view::npos) return {};
  folder = folder.substr(0, end + 1);
  const auto start = folder.find_last_of("/\\");
  return start == std::string_view::npos ? folder : folder.substr(start + 1);
}

}  // namespace

bool is_short_thread_hash(std::string_view text) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  return text.size() == 8 && std::ranges::all_of(text, hex);
}

std::string desktop_pet_project_name(std::string_view cwd,
                                     const std::vector<codex::LocalProjectRoot>& roots) {
  const auto place = codex::codex_classify_thread_cwd(cwd, roots, std::nullopt);
  if (place.kind == codex::ArchiveGroupKind::Project && place.label) return *place.label;
  if (cwd.find("/Documents/Codex/") != std::string_view::npos) return "临时对话";
  const std::string_view name = trim(last_component(cwd));
  if (!name.empty()) return std::string(name);
  return std::string(kOtherTasks);
}

std::vector<DesktopPetTaskTitle> desktop_pet_list_codex_threads(
    const Path& database, const std::vector<codex::LocalProjectRoot>& roots,
    std::optional<std::string_view> thread_id) {
  std::vector<DesktopPetTaskTitle> titles;
  std::error_code error;
  if (!std::filesystem::is_regular_file(database, error)) return titles;
  auto opened = open_read_only(database);
  if (!opened) return titles;
  const bool one = thread_id && !thread_id->empty() && thread_id->size() <= 128;
  auto statement = opened->prepare(one ? kNewerOne : kNewerRecent);
  // A database that Codex held locked past the timeout says nothing of its schema: read as the
  // older one, it would lose the threads named only in the newer columns.
  if (!statement && opened->last_failure_was_locked()) return titles;
  if (!statement) statement = opened->prepare(one ? kOlderOne : kOlderRecent);
  if (!statement) return titles;
  if (!(one ? statement->bind(*thread_id) : statement->bind())) return titles;
  while (true) {
    const auto more = statement->step();
    if (!more || !*more) break;
    std::string id, title, cwd;
    std::int64_t updated_at_ms = 0;
    if (!statement->read_row(id, title, cwd, updated_at_ms)) continue;
    if (trim(title).empty()) continue;
    titles.push_back({.thread_hash = codex::rollout_thread_hash(id),
                      .title = std::move(title),
                      .project_name = desktop_pet_project_name(cwd, roots),
                      .updated_at_ms = updated_at_ms});
  }
  return titles;
}

Result<std::string> desktop_pet_resolve_thread_hash(const Path& database, std::string_view hash) {
  if (!is_short_thread_hash(hash)) return fail("invalid thread hash");
  auto opened = open_read_only(database);
  if (!opened) return fail("open Codex state database: " + opened.error().message);
  auto statement = opened->prepare("select id from threads");
  if (!statement) return fail("prepare Codex thread lookup: " + statement.error().message);
  std::optional<std::string> found;
  while (true) {
    const auto more = statement->step();
    if (!more) return fail("read Codex thread id: " + more.error().message);
    if (!*more) break;
    const auto id = statement->get<std::string>(0);
    if (!id) return fail("read Codex thread id: " + id.error().message);
    if (codex::rollout_thread_hash(*id) != hash) continue;
    if (found) return fail("ambiguous Codex thread hash");
    found = *id;
  }
  if (!found) return fail("Codex thread not found");
  return *found;
}

}  // namespace pelmora::pet
