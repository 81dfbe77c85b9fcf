/*
 * Previews a received package and imports it into the local Codex. Both entry points look up the
 * upload, open it through a temporary folder and read the conversation from the opened package.
 * The preview stops at matching the package's project with a local one and suggesting a work
 * folder. The import compares the chat with the local threads under the registry lock, returns
 * early if it brings nothing new, and otherwise has Codex create a thread and records it in the
 * registry.
 */
#include "features/transfer/import.h"

#include <algorithm>
#include <filesystem>

#include <fmt/core.h>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "features/transfer/app_server_import.h"
#include "features/transfer/export.h"
#include "features/transfer/registry.h"

namespace pelmora::transfer {
namespace {

using chatpack::Compatibility;
using chatpack::PortableConversation;
using chatpack::ProjectMatchKind;

/// A text with a NUL names no folder: the system would look only at what comes before it.
bool is_folder(std::string_view text) {
  const Path path = to_path(text);
  std::error_code error;
  // The NUL check comes first, so such a text does not reach the file system. With an error code a
  // missing or unreadable path gives false instead of an exception.
  return !names_no_file(path) && std::filesystem::is_directory(path, error);
}

// Copies what it needs from the conversation, because the opened package that owns it ends with
// the calling function.
ChatImportResult result_for(const PortableConversation& conversation,
                            std::optional<std::string> thread_id, ChatImportOutcome outcome) {
  return {.conversation_id = conversation.conversation_id,
          .snapshot_id = conversation.snapshot_id,
          .compatibility = conversation.compatibility,
          .imported_thread_id = std::move(thread_id),
          .title = conversation.title,
          .event_count = conversation.events.size(),
          .outcome = outcome};
}

// Names the outcome once a thread has been created. SameHeads and LocalAhead have been answered
// before that, and without a matched thread the verdict is not looked at.
ChatImportOutcome outcome_of(const ActiveThreadMatch& match) {
  if (!match.thread_id) return ChatImportOutcome::Added;
  switch (match.verdict) {
    case ThreadMatchVerdict::IncomingAhead: return ChatImportOutcome::Updated;
    case ThreadMatchVerdict::Diverged: return ChatImportOutcome::BranchCreated;
    case ThreadMatchVerdict::Unrelated: return ChatImportOutcome::SeparateCopy;
    default: return ChatImportOutcome::Added;
  }
}

}  // namespace

std::vector<chatpack::ProjectDescriptor> local_project_descriptors(
    const std::vector<codex::CodexProject>& projects) {
  std::vector<chatpack::ProjectDescriptor> descriptors;
  descriptors.reserve(projects.size());
  for (const codex::CodexProject& project : projects) {
    // Ids are kept as they are, so the id in a match can be looked up again in the list of local
    // projects.
    descriptors.push_back({.id = project.id, .name = project.name, .roots = project.roots});
  }
  return descriptors;
}

Result<ChatImportPreview> preview_received_package(const ChatImportContext& context,
                                                   std::string_view upload_id) {
  const ReceivedPackage received = TRY(context.find_upload(upload_id));
  // The opened package stays a local until the end, since the conversation below refers into it.
  // The step names differ between preview and import, which lets the log tell where opening
  // failed.
  const OpenedPackage opened =
      TRY(open_received_package(received, context.temp_parent, context.max_log_n(), kPreviewSteps));
  const PortableConversation& conversation = opened.package.conversation;
  const Path home = TRY(context.codex_home());

  ChatImportPreview preview{.title = conversation.title,
                            .event_count = conversation.events.size(),
                            .compatibility = conversation.compatibility};
  if (const auto& project = conversation.project) {
    preview.project_name = project->name;
    const auto local = codex::codex_projects_read_projects(home);
    const chatpack::ProjectMatch match =
        chatpack::match_local_project(*project, local_project_descriptors(local));
    preview.match_kind = match.kind;
    // The match gives only an id, so the local project is looked up again for its name and its
    // first root.
    if (match.id) {
      const auto found = std::ranges::find(local, *match.id, &codex::CodexProject::id);
      if (found != local.end()) {
        preview.matched_project_name = found->name;
        if (!found->roots.empty()) preview.suggested_work_dir = found->roots.front();
      }
    }
    // Falls back to the package's own first root if no local project matched or the matched one
    // has no roots. That path comes from the sending computer and may not exist here, which the
    // flag below tells the caller.
    if (!preview.suggested_work_dir && !project->roots.empty()) {
      preview.suggested_work_dir = project->roots.front();
    }
  }
  preview.suggested_work_dir_exists =
      preview.suggested_work_dir && is_folder(*preview.suggested_work_dir);
  return preview;
}

std::optional<std::string> local_project_id_for_import(
    const std::optional<chatpack::ProjectDescriptor>& project,
    const std::vector<codex::CodexProject>& local) {
  if (!project) return std::nullopt;
  const chatpack::ProjectMatch match =
      chatpack::match_local_project(*project, local_project_descriptors(local));
  // A Candidate is turned down: a package project "Shop" with root "/b" does not join a local
  // "Shop" whose root is elsewhere, and the thread is imported without a project.
  if (match.kind != ProjectMatchKind::Exact && match.kind != ProjectMatchKind::ByRoot) {
    return std::nullopt;
  }
  return match.id;
}

// The checks run from cheap to costly: the upload and the work folder are settled before the
// package is decrypted, and the package is read before the registry is locked or Codex is started.
Result<ChatImportResult> import_received_chatpack(const ChatImportContext& context,
                                                  std::string_view upload_id,
                                                  std::string_view work_dir) {
  const ReceivedPackage received = TRY(context.find_upload(upload_id));
  const std::string folder(trim(work_dir));
  if (folder.empty()) return fail("请先选择这条聊天在本机的工作目录。");
  if (!is_folder(folder)) return fail("所选的工作目录不存在,请重新选择。");

  const OpenedPackage opened =
      TRY(open_received_package(received, context.temp_parent, context.max_log_n(), kImportSteps));
  const PortableConversation& conversation = opened.package.conversation;
  // Declined before the registry and the executables are looked at, so a view-only package gets
  // its answer even where no Codex is installed.
  if (conversation.compatibility == Compatibility::ViewOnly) {
    return result_for(conversation, std::nullopt, ChatImportOutcome::Unsupported);
  }

  const Path home = TRY(context.codex_home());
  // Held across the comparison, the import and the save. Otherwise two imports of the same package
  // could both find no thread and each create one.
  const auto registry_held = lock_transfer_registry();
  TransferRegistry registry = TRY(load_transfer_registry(context.data_folder));
  // Local threads are read in the same way as for an export, so their events can be compared with
  // those in the package.
  const ActiveThreadMatch match =
      TRY(compare_active_thread(home, registry, conversation, [&](const ThreadRow& thread) {
        return read_thread_history(home, thread, context.temp_parent);
      }));
  // The package holds nothing that the matched thread lacks, so that thread is returned and
  // neither Codex nor the registry is changed.
  if (match.thread_id && (match.verdict == ThreadMatchVerdict::SameHeads ||
                          match.verdict == ThreadMatchVerdict::LocalAhead)) {
    return result_for(conversation, match.thread_id,
                      match.verdict == ThreadMatchVerdict::SameHeads
                          ? ChatImportOutcome::Unchanged
                          : ChatImportOutcome::NewerKept);
  }

  // Asked for after the comparison, so an unchanged chat does not need an executable. The list is
  // best first, and the first one is used.
  const std::vector<Path> candidates = context.codex_candidates();
  if (candidates.empty()) return fail("请先安装或打开 ChatGPT。");
  const AppServerImport server{.executable = candidates.front(),
                               .codex_home = home,
                               .environment = context.environment,
                               .temp_parent = context.temp_parent,
                               .reply_timeout = context.reply_timeout};
  const auto project_id =
      local_project_id_for_import(conversation.project, codex::codex_projects_read_projects(home));
  const std::string thread_id =
      TRY(import_with_session_adapter(server, conversation, folder, project_id));

  // The count covers all events, as the whole thread came from the package: a chat of 3 events
  // records 3. A later export of the thread rebases on these events and carries the count on.
  registry.threads[thread_id] = {.conversation_id = conversation.conversation_id,
                                 .snapshot_id = conversation.snapshot_id,
                                 .base_events = conversation.events,
                                 .imported_event_count = conversation.events.size(),
                                 .events_schema = kEventsSchema};
  if (auto saved = save_transfer_registry(context.data_folder, registry); !saved) {
    // The thread and its registry entry exist together, or neither does.
    if (auto removed = rollback_imported_thread(server, thread_id); !removed) {
      log_line(fmt::format("codex chat transfer rollback failed: {}", removed.error().message));
    }
    return std::unexpected(saved.error());
  }
  return result_for(conversation, thread_id, outcome_of(match));
}

}  // namespace pelmora::transfer
