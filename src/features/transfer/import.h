#pragma once

// What a received chat package holds, and putting it into the local Codex. A received chat is
// never merged into an existing thread: when anything is new, it becomes a thread of its own.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "core/platform/environment.h"
#include "features/chatpack/project_match.h"
#include "features/chatpack/records.h"
#include "features/codex/sessions/projects.h"
#include "features/transfer/comparison.h"
#include "features/transfer/received.h"

namespace pelmora::transfer {

struct ChatImportPreview {
  std::string title;
  std::uint64_t event_count = 0;
  chatpack::Compatibility compatibility = chatpack::Compatibility::NativeCompatible;
  std::optional<std::string> project_name;
  std::optional<std::string> matched_project_name;
  chatpack::ProjectMatchKind match_kind = chatpack::ProjectMatchKind::None;
  std::optional<std::string> suggested_work_dir;
  bool suggested_work_dir_exists = false;

  bool operator==(const ChatImportPreview&) const = default;

  static constexpr auto json = json::record(
      "ChatImportPreview", json::field("title", &ChatImportPreview::title),
      json::field("eventCount", &ChatImportPreview::event_count),
      json::field("compatibility", &ChatImportPreview::compatibility),
      json::field("projectName", &ChatImportPreview::project_name),
      json::field("matchedProjectName", &ChatImportPreview::matched_project_name),
      json::field("matchKind", &ChatImportPreview::match_kind),
      json::field("suggestedWorkDir", &ChatImportPreview::suggested_work_dir),
      json::field("suggestedWorkDirExists", &ChatImportPreview::suggested_work_dir_exists));
};

enum class ChatImportOutcome {
  Added,
  Unchanged,
  Updated,
  NewerKept,
  BranchCreated,
  SeparateCopy,
  Unsupported
};

constexpr auto json_form(ChatImportOutcome) {
  return json::spellings<ChatImportOutcome>({{ChatImportOutcome::Added, "added"},
                                             {ChatImportOutcome::Unchanged, "unchanged"},
                                             {ChatImportOutcome::Updated, "updated"},
                                             {ChatImportOutcome::NewerKept, "newer_kept"},
                                             {ChatImportOutcome::BranchCreated, "branch_created"},
                                             {ChatImportOutcome::SeparateCopy, "separate_copy"},
                                             {ChatImportOutcome::Unsupported, "unsupported"}});
}

struct ChatImportResult {
  std::string conversation_id;
  std::string snapshot_id;
  chatpack::Compatibility compatibility = chatpack::Compatibility::NativeCompatible;
  /// None only when a view-only package was not imported.
  std::optional<std::string> imported_thread_id;
  std::string title;
  std::uint64_t event_count = 0;
  ChatImportOutcome outcome = ChatImportOutcome::Added;

  bool operator==(const ChatImportResult&) const = default;

  static constexpr auto json = json::record(
      "ChatImportResult", json::field("conversationId", &ChatImportResult::conversation_id),
      json::field("snapshotId", &ChatImportResult::snapshot_id),
      json::field("compatibility", &ChatImportResult::compatibility),
      json::field("importedThreadId", &ChatImportResult::imported_thread_id),
      json::field("title", &ChatImportResult::title),
      json::field("eventCount", &ChatImportResult::event_count),
      json::field("outcome", &ChatImportResult::outcome));
};

/// What previews and imports need of the rest of the program.
struct ChatImportContext {
  FindReceivedUpload find_upload;
  std::function<Result<Path>()> codex_home;
  /// The application data folder, which holds the transfer registry.
  Path data_folder;
  /// Where staging folders and the import's temporary home are made: the system's temporary
  /// folder, where Codex also leaves the pictures pasted into a chat.
  Path temp_parent;
  /// The Codex executables to try, best first.
  std::function<std::vector<Path>()> codex_candidates;
  platform::Environment environment;
  /// The highest scrypt work factor that opening accepts.
  std::function<int()> max_log_n;
  std::chrono::milliseconds reply_timeout = std::chrono::seconds(30);
};

/// The local projects as the matcher takes them.
std::vector<chatpack::ProjectDescriptor> local_project_descriptors(
    const std::vector<codex::CodexProject>& projects);

Result<ChatImportPreview> preview_received_package(const ChatImportContext& context,
                                                   std::string_view upload_id);

/// The local project that an imported thread joins: only one that is the same by id or by a
/// shared root, never one that merely has the same name.
std::optional<std::string> local_project_id_for_import(
    const std::optional<chatpack::ProjectDescriptor>& project,
    const std::vector<codex::CodexProject>& local);

Result<ChatImportResult> import_received_chatpack(const ChatImportContext& context,
                                                  std::string_view upload_id,
                                                  std::string_view work_dir);

}  // namespace pelmora::transfer
