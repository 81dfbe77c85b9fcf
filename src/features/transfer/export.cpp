/*
 * Turns one local thread into an encrypted package in the staging folder and describes it as an
 * entry for a send session. The export rebases the thread's events on what the registry last
 * recorded, writes them with their blobs and manifest into a temporary folder, seals that folder
 * beside the destination and renames the result into place. The registry is locked from its
 * loading until the export returns and is saved after the package has been published. The rollout
 * is stamped before it is read and again after the payload is written, so a chat that changes in
 * between is refused.
 */
#include "features/transfer/export.h"

#include <algorithm>
#include <filesystem>

#include <fmt/core.h>

#include "core/base/text.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/platform/files.h"
#include "core/store/files.h"
#include "features/chatpack/envelope.h"
#include "features/chatpack/hashes.h"
#include "features/chatpack/package.h"
#include "features/chatpack/validation.h"
#include "features/codex/sessions/history.h"
#include "features/codex/sessions/media.h"
#include "features/codex/sessions/projects.h"
#include "features/transfer/registry.h"
#include "features/transfer/snapshot.h"
#include "features/transfer/step_error.h"
#include "features/transfer/temp_folder.h"

namespace pelmora::transfer {
namespace {

namespace fs = std::filesystem;
using chatpack::PortableConversation;

constexpr std::string_view kCannotWrite = "暂时无法创建迁移文件。";
constexpr std::string_view kCannotCheck = "聊天记录校验失败。";
constexpr std::string_view kChanged = "聊天在导出期间发生了变化,请重新导出。";
// The sealed file carries this fixed name until it is published, so the next export into the same
// folder finds and removes one that an interrupted run left behind.
constexpr std::string_view kSealFile = "pelmora-chatpack.tmp";

// Size and write time together stand for the state of the rollout file; two equal stamps are taken
// to mean that nothing was written between them.
struct RolloutStamp {
  std::uintmax_t size = 0;
  fs::file_time_type written;
  bool operator==(const RolloutStamp&) const = default;
};

Result<RolloutStamp> rollout_stamp(const Path& rollout) {
  std::error_code error;
  RolloutStamp stamp{.size = fs::file_size(rollout, error)};
  // Runs only if the size was read: a successful call clears the error code, which would hide the
  // first failure.
  if (!error) stamp.written = fs::last_write_time(rollout, error);
  if (error) return fail(error);
  return stamp;
}

Result<std::uint64_t> package_size(const Path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // On failure file_size returns the largest possible value, so the error has to be checked before
  // the size is used.
  if (error) return fail(error);
  return size;
}

/// What was last exchanged for the thread, with the count of events that an import brought in
/// settled: an entry whose first event came from elsewhere was imported whole.
std::optional<RegistryThread> settled_entry(const TransferRegistry& registry,
                                            std::string_view thread_id) {
  const auto found = registry.threads.find(std::string(thread_id));
  if (found == registry.threads.end()) return std::nullopt;
  // Works on a copy, so settling the count leaves the loaded registry as it was.
  RegistryThread entry = found->second;
  // An entry for thread B with 3 base events, the first of which came from thread A, gets a count
  // of 3. A count that is already there is kept, and an entry without base events stays without
  // one.
  if (!entry.imported_event_count && !entry.base_events.empty() &&
      entry.base_events.front().origin.native_thread_id != thread_id) {
    entry.imported_event_count = entry.base_events.size();
  }
  return entry;
}

std::optional<chatpack::ProjectDescriptor> project_of(const Path& codex_home,
                                                      std::string_view thread_id) {
  auto project = codex::codex_projects_thread_project(codex_home, thread_id);
  if (!project) return std::nullopt;
  return chatpack::ProjectDescriptor{
      .id = project->id, .name = std::move(project->name), .roots = std::move(project->roots)};
}

// Adds a block for a remainder instead of adding 4095 before the division, which could wrap near
// the top of the range. 0 bytes give 0 blocks, 4096 give 1 and 4097 give 2.
std::size_t ceil_blocks(std::uint64_t bytes) {
  return static_cast<std::size_t>(bytes / 4096 + (bytes % 4096 != 0));
}

}  // namespace

// The export and the import's comparison with local threads both read through here, so the same
// thread yields events in the same form on both paths. Reading it differently in one of them could
// make an unchanged chat look changed.
codex::RolloutHistory read_thread_history(const Path& codex_home, const ThreadRow& thread,
                                          const Path& temp_folder) {
  codex::MediaRegistry media(temp_folder);
  return codex::tessary_thread_history_from_rollout(media, to_path(thread.rollout_path),
                                                    {.thread_id = thread.id,
                                                     .work_folder = to_path(trim(thread.cwd)),
                                                     .codex_home = codex_home,
                                                     .mode = codex::CodexMediaMode::MediaBlob},
                                                    std::nullopt, true);
}

std::string lan_package_id(std::size_t position) {
  // The position is padded to two digits, so 7 gives "p07-" and 100 gives "p100-". The random part
  // keeps packages at the same position in two sessions apart.
  return fmt::format("p{:02}-{}", position, crypto::random_uuid_simple());
}

// Sums an approximate size for the conversation and for each event, adds a quarter on top and
// rounds to blocks. It works from lengths alone and reads nothing from the disk.
std::uint64_t estimate_stored_bytes(const PortableConversation& conversation,
                                    std::uint64_t package_bytes, std::size_t account_id_length) {
  const std::uint64_t c = conversation.conversation_id.size();
  const std::uint64_t a = account_id_length;
  std::uint64_t t = conversation.title.size() + c + a + 80;
  if (conversation.project) t += json::to_text(*conversation.project).size();
  for (const chatpack::PortableEvent& event : conversation.events) {
    const json::Object* payload = event.payload.as_object();
    // A payload that is not an object counts as 2 bytes and is not searched for a text below.
    const std::uint64_t j = payload ? json::to_text(event.payload).size() : 2;
    t += 3 * (c + a + 32) + 216 + j + event.kind.size();
    const bool message = event.kind == "user.message" || event.kind == "codex.assistant-message";
    // The two message kinds keep their text under "text"; other events are counted by their
    // "title". An event whose text is missing or blank adds nothing beyond the fixed part above.
    const std::string_view member = message ? "text" : "title";
    const auto text = payload ? event.payload[member].as_string() : std::nullopt;
    if (!text || trim(*text).empty()) continue;
    t += 3 * a + 176 + trim(*text).size() + 2 * (event.event_id.size() + c + 32);
    if (!message) t += 6;
  }
  // With a 13-byte title, a 6-byte conversation id, a 10-byte account id and no project, t starts
  // at 109. A user message {"text":"hello"} with a 10-byte event id adds 388 and then 307, giving
  // 804, and the quarter makes it 1005.
  const std::uint64_t total = t + t / 4;
  // The package and the rows are rounded up separately. For a package of 5000 bytes and a total of
  // 1005 this is 4096 * (2 + 1 + 4) = 28672.
  return 4096 * (ceil_blocks(package_bytes) + ceil_blocks(total) + 4);
}

Result<> publish_package_file(const Path& temporary, const Path& final_path) {
  std::error_code error;
  fs::rename(temporary, final_path, error);
  if (!error) return {};
  // With nothing at the final path there was no file in the way, so the first rename's error is
  // the one to report. Otherwise the old file is removed and the rename tried once more. On
  // failure the temporary file is left to the caller.
  if (!fs::exists(final_path)) return fail(error);
  fs::remove(final_path, error);
  if (error) return fail(error);
  fs::rename(temporary, final_path, error);
  if (error) return fail(error);
  return {};
}

Result<LanPackageEntry> export_thread_package(const ExportSettings& settings,
                                              std::string_view package_id,
                                              std::string_view thread_id,
                                              std::string_view account_id) {
  const Path destination =
      settings.staging / to_path(std::string(package_id) + std::string(kPackageExtension));
  const ThreadRow thread = TRY(query_thread(settings.codex_home, thread_id));
  const Path rollout = to_path(thread.rollout_path);
  // Has to be taken before the history is read, so that a write during the reading shows up in the
  // later comparison.
  const auto stamp = rollout_stamp(rollout);
  if (!stamp) {
    return transfer_step_error("rollout_metadata", stamp.error().message,
                               "暂时无法读取这条聊天记录。");
  }

  // Taken before loading and held to the end, because the export loads the whole registry, changes
  // one entry and writes it all back. A change made by another transfer in between would be lost.
  const auto registry_held = lock_transfer_registry();
  TransferRegistry registry = TRY(load_transfer_registry(settings.data_folder));
  std::optional<RegistryThread> entry = settled_entry(registry, thread_id);
  // A thread that was exchanged before keeps its conversation id, so a thread imported from
  // elsewhere goes out again as the same conversation. Any other thread gets an id derived from
  // its own.
  const std::string conversation_id =
      entry ? entry->conversation_id : native_conversation_id(thread_id);
  const std::string branch = branch_id(conversation_id, thread_id);

  auto created = TempFolder::create(settings.work_parent, kExportPrefix);
  if (!created) return transfer_step_error("create_staging", created.error().message, kCannotWrite);
  // Held in an optional so that the folder can be removed by reset() before the function ends; on
  // an early return it goes with this object.
  std::optional<TempFolder> work(std::move(*created));
  ThreadSnapshot snapshot =
      build_thread_snapshot(read_thread_history(settings.codex_home, thread, settings.work_parent),
                            {conversation_id, branch, registry.device_id, std::string(thread_id)});
  // A thread without a registry entry is passed as a null base. The snapshot's events are moved
  // out here, while its blobs and lossy flag are still needed below.
  RebasedEvents rebased =
      rebase_thread_events(std::move(snapshot.events), entry ? &*entry : nullptr, branch);
  if (rebased.events.empty()) return fail("这条聊天尚无可迁移内容。");

  // Computed over the rebased events, which are the ones that the package will hold, and before
  // they are moved into the conversation.
  const std::string snapshot_id =
      chatpack::snapshot_id(conversation_id, rebased.events, snapshot.blobs);

  const Path payload = work->path() / "payload";
  if (auto made = platform::create_folders(payload / "portable"); !made) {
    return transfer_step_error("staging_dirs", made.error().message, kCannotWrite);
  }
  if (!snapshot.blobs.empty()) {
    const Path blobs = payload / std::string(chatpack::kBlobFolder);
    if (auto made = platform::create_folders(blobs); !made) {
      return transfer_step_error("blobs_dir", made.error().message, kCannotWrite);
    }
    // blobs and blob_data run in parallel: the bytes at an index belong to the descriptor at the
    // same index.
    for (std::size_t i = 0; i < snapshot.blobs.size(); ++i) {
      std::string_view name = snapshot.blobs[i].sha256;
      while (name.starts_with(chatpack::kIdPrefix)) name.remove_prefix(chatpack::kIdPrefix.size());
      if (auto written = write_file_atomic(blobs / to_path(name), snapshot.blob_data[i]);
          !written) {
        return transfer_step_error("write_blob", written.error().message, kCannotWrite);
      }
    }
  }

  // Events that came in from elsewhere may hold content that can only be shown.
  const bool shown_only = std::ranges::any_of(rebased.events, [](const auto& event) {
    // One such event is enough to make the whole package ViewOnly, which import_received_chatpack
    // answers with Unsupported.
    return chatpack::carries_native_content(event.payload);
  });
  // Designated members are initialised in the order written, so the heads are taken from the
  // rebased events before .events moves them away; swapping the two would compute heads from an
  // emptied list. The package counts as LosslessConverted only if the events continue the base,
  // the snapshot lost nothing and no event is for showing only.
  PortableConversation conversation{
      .format = std::string(chatpack::kFormat),
      .format_version = chatpack::kFormatVersion,
      .conversation_id = conversation_id,
      .title = thread.title,
      .snapshot_id = snapshot_id,
      .base_snapshot_ids = entry ? std::vector{entry->snapshot_id} : std::vector<std::string>{},
      .heads = thread_heads(rebased.events),
      .compatibility = rebased.continues_base && !snapshot.lossy && !shown_only
                           ? chatpack::Compatibility::LosslessConverted
                           : chatpack::Compatibility::ViewOnly,
      .source = {.device_id = registry.device_id,
                 .kind = "desktop",
                 .platform = "windows",
                 .codex_version = thread.cli_version,
                 .history_mode = thread.history_mode},
      .project = project_of(settings.codex_home, thread_id),
      .events = std::move(rebased.events),
      .blobs = snapshot.blobs,
      .created_at = transfer_time_text(unix_millis(settings.clock.now()))};
  if (auto written = chatpack::write_portable_files(payload, conversation); !written) {
    return transfer_step_error("write_conversation", written.error().message, kCannotWrite);
  }

  // Up to this point only the work folder has been written, so refusing a changed chat leaves the
  // staging folder and the registry as they were.
  if (settings.before_recheck) settings.before_recheck();
  const auto again = rollout_stamp(rollout);
  // A rollout that can no longer be read is reported to the user as a changed chat too, as it was
  // readable at the first stamp.
  if (!again) return transfer_step_error("rollout_recheck", again.error().message, kChanged);
  if (*again != *stamp) return fail(std::string(kChanged));

  // The manifest describes the payload folder, so it is built once the blobs and portable files
  // are complete, and is itself written before the folder is sealed.
  auto manifest = chatpack::build_package(payload, conversation);
  if (!manifest) {
    return transfer_step_error("build_manifest", manifest.error().message, kCannotCheck);
  }
  if (auto written = write_file_atomic(payload / std::string(chatpack::kManifestFile),
                                       json::to_text(*manifest));
      !written) {
    return transfer_step_error("write_manifest", written.error().message, kCannotWrite);
  }

  std::error_code error;
  // The staging folder is expected to exist and is not created here. A failed check returns false
  // and ends in the same message.
  if (!fs::is_directory(destination.parent_path(), error)) {
    return fail("请选择有效的保存位置。");
  }
  // Sealing in the destination's own folder makes publishing a rename within one folder, so an
  // unfinished package does not appear under the final name.
  const Path sealing = destination.parent_path() / std::string(kSealFile);
  fs::remove(sealing, error);
  if (auto sealed =
          chatpack::encrypt_package(payload, sealing, settings.password, settings.seal_log_n);
      !sealed) {
    fs::remove(sealing, error);
    return transfer_step_error("seal_package", sealed.error().message, "迁移文件加密失败,请重试。");
  }
  if (auto published = publish_package_file(sealing, destination); !published) {
    fs::remove(sealing, error);
    return transfer_step_error("publish_package", published.error().message,
                               "迁移文件保存失败,请重新选择位置。");
  }

  // The next export of this thread rebases on these events and names this snapshot as its base.
  // The events are copied, since the estimate below still reads the conversation. The imported
  // count is carried over, because a new export does not change how many events an import brought
  // in.
  registry.threads[std::string(thread_id)] = {
      .conversation_id = conversation_id,
      .snapshot_id = snapshot_id,
      .base_events = conversation.events,
      .imported_event_count = entry ? entry->imported_event_count : std::nullopt,
      .events_schema = kEventsSchema};
  // If the registry cannot be saved, the package is taken back, so that nothing is offered that
  // the registry does not know of.
  if (auto saved = save_transfer_registry(settings.data_folder, registry); !saved) {
    fs::remove(destination, error);
    return std::unexpected(saved.error());
  }

  const auto exported = package_size(destination);
  if (!exported) {
    return transfer_step_error("export_package_metadata", exported.error().message,
                               "暂时无法读取已准备的聊天记录,请重新导出。");
  }
  // Needs the size of the published package and the conversation with its events; of the account
  // id only the length counts.
  const std::uint64_t estimate = estimate_stored_bytes(conversation, *exported, account_id.size());
  work.reset();  // Only one chat's payload lies on the disk at a time.

  const auto bytes = package_size(destination);
  if (!bytes) {
    return transfer_step_error("lan_package_metadata", bytes.error().message,
                               "暂时无法准备聊天传输。");
  }
  // Size and digest are both taken from the published file, so they describe the bytes that lie at
  // the entry's path.
  auto digest = chatpack::sha256_file(destination);
  if (!digest) {
    return transfer_step_error("lan_package_hash", digest.error().message, kCannotCheck);
  }
  return LanPackageEntry{.id = std::string(package_id),
                         .sha256 = std::move(*digest),
                         .download_path = std::string(kPackageRoute) + std::string(package_id),
                         .bytes = *bytes,
                         .estimated_stored_bytes = estimate,
                         .path = destination};
}

}  // namespace pelmora::transfer
