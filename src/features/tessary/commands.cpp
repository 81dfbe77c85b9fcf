/*
 * Connects command names and their JSON argument names to the functions that do the work. Most
 * handlers are thin: they enter the store through store.with, add the current time or fresh ids
 * where the function needs them, and pass its result back. The longer ones join the store with
 * Codex's own data, which they read through `sessions`: timeline media, the writer state, the
 * thread directory and the listing. Cleanup is shared by its own command and by initialization.
 * Workspace and git commands are registered apart and receive the store itself instead of an open
 * connection.
 */
#include "features/tessary/commands.h"

#include "core/base/text.h"
#include "core/crypto/uuid.h"
#include "features/tessary/adoption.h"
#include "features/tessary/approvals.h"
#include "features/tessary/artifacts.h"
#include "features/tessary/binding.h"
#include "features/tessary/cleanup.h"
#include "features/tessary/diagnostics.h"
#include "features/tessary/directory.h"
#include "features/tessary/git.h"
#include "features/tessary/notifications.h"
#include "features/tessary/operations.h"
#include "features/tessary/ownership.h"
#include "features/tessary/scratch.h"
#include "features/tessary/timeline.h"
#include "features/tessary/workspace.h"

namespace pelmora::tessary {
namespace {

// The answer of tessary_store_initialize: the schema version and the database's path as UTF-8.
struct TessaryStoreInfo {
  // The handler passes its own 8 when it builds the answer, so a change made only here would not
  // reach the caller.
  std::uint32_t schema_version = 8;
  std::string path;

  static constexpr auto json = json::record(
      "TessaryStoreInfo", json::field("schemaVersion", &TessaryStoreInfo::schema_version),
      json::field("path", &TessaryStoreInfo::path));
};

}  // namespace

// The handlers hold references to `store` and `sessions`, so both must outlive `commands`. They
// run long after this function has returned, which is why anything local to it has to be captured
// by copy.
void register_store_commands(ipc::Commands& commands, TessaryStore& store,
                             codex::CodexSessions& sessions, const Path& home) {
  // `home` is copied into the handler. The command does not enter the store, and an empty home is
  // an error here, before a path is built from it.
  commands.async("tessary_scratch_root", [home]() -> Result<std::string> {
    if (home.empty()) return fail("读取用户主目录失败");
    return to_utf8(scratch_root_dir(home));
  });

  // The time is read inside the store call, here and in the handlers below. A command that had to
  // wait for the connection therefore records when it ran, not when it was asked for.
  commands.sync("tessary_accept_turn", {"input"}, [&](const AcceptTurnInput& input) {
    return store.with([&](StoreDb& db) {
      return accept_turn(db, input, crypto::random_uuid(), crypto::random_uuid(), store.now_ms());
    });
  });
  commands.sync("tessary_transition_operation", {"input"},
                [&](const TransitionOperationInput& input) {
                  return store.with(
                      [&](StoreDb& db) { return transition_operation(db, input, store.now_ms()); });
                });
  // A second claim of the same operation answers null instead of failing, so a caller must check
  // for null before it starts the run.
  commands.sync(
      "tessary_claim_operation_for_run", {"operationId"}, [&](std::string_view operation_id) {
        return store.with(
            [&](StoreDb& db) { return claim_operation_for_run(db, operation_id, store.now_ms()); });
      });
  commands.sync("tessary_find_operation_by_client", {"deviceId", "clientOperationId"},
                [&](std::string_view device_id, std::string_view client_operation_id) {
                  return store.with([&](StoreDb& db) {
                    return find_operation_by_client(db, device_id, client_operation_id);
                  });
                });
  commands.sync("tessary_dispatchable_operations", [&] {
    return store.with([](StoreDb& db) { return dispatchable_operations(db); });
  });
  commands.sync("tessary_resume_thread_queue", {"threadId", "blockerOperationId"},
                [&](std::string_view thread_id, std::string_view blocker) {
                  return store.with([&](StoreDb& db) {
                    return resume_thread_queue(db, thread_id, blocker, store.now_ms());
                  });
                });
  // Hands over the clock as a function rather than one timestamp, so the time is read at the
  // moment it is asked for.
  commands.sync("tessary_reconcile_after_restart", [&] {
    return store.with(
        [&](StoreDb& db) { return reconcile_after_restart(db, [&] { return store.now_ms(); }); });
  });
  commands.sync("tessary_recoverable_operations",
                [&] { return store.with([](StoreDb& db) { return recoverable_operations(db); }); });

  commands.sync("tessary_append_timeline_event", {"input"}, [&](const AppendTimelineInput& input) {
    return store.with(
        [&](StoreDb& db) { return append_timeline_event(db, input, store.now_ms()); });
  });
  // Timeline events can name local pictures, and a page has to offer them as media. The two
  // callbacks do that with Codex's data: `context` finds the thread's work folder, and
  // `register_file` turns a path into a media value. `media` refers to this call's `projects`, so
  // it serves this one page and must not be kept.
  commands.sync(
      "tessary_timeline_page", {"input", "projects"},
      [&](const TimelinePageInput& input, const std::vector<codex::CodexProjectInput>& projects) {
        const TimelineMedia media{
            .context =
                [&](std::string_view codex_thread_id) -> std::optional<TimelineMedia::Context> {
              const auto database = sessions.state_database();
              // Without a state database, or with a thread that the lookup does not find for the
              // given projects, there is no context. The page still arrives: with an empty project
              // list its events simply carry no media.
              if (!database) return std::nullopt;
              auto thread =
                  codex::tessary_codex_thread_lookup(*database, projects, codex_thread_id);
              if (!thread) return std::nullopt;
              // The folder is trimmed before it becomes a path, as surrounding blanks would name a
              // different one.
              return TimelineMedia::Context{std::string(codex_thread_id),
                                            to_path(trim(thread->cwd)), sessions.codex_home()};
            },
            .register_file = [&](const TimelineMedia::Context& context,
                                 std::string_view path) -> std::optional<json::Value> {
              auto media_file = sessions.media().register_file(
                  to_path(path), context.work_folder, context.codex_home, context.codex_thread_id);
              // A file that cannot be registered gives an empty answer, so the callback reports no
              // error that could fail the page.
              if (!media_file) return std::nullopt;
              return json::to_value(*media_file);
            }};
        // The callbacks are handed in for use during the store call. They read through `sessions`
        // and do not need the connection themselves.
        return store.with([&](StoreDb& db) { return timeline_page(db, input, media); });
      });
  commands.sync("tessary_timeline_event_for_operation", {"operationId", "kind"},
                [&](std::string_view operation_id, std::string_view kind) {
                  return store.with([&](StoreDb& db) {
                    return timeline_event_for_operation(db, operation_id, kind);
                  });
                });

  commands.sync("tessary_create_approval", {"input"}, [&](const CreateApprovalInput& input) {
    return store.with([&](StoreDb& db) { return create_approval(db, input, store.now_ms()); });
  });
  commands.sync("tessary_expire_approval", {"approvalId"}, [&](std::string_view approval_id) {
    return store.with(
        [&](StoreDb& db) { return expire_approval(db, approval_id, store.now_ms()); });
  });
  commands.sync("tessary_approval_thread", {"approvalId"}, [&](std::string_view approval_id) {
    return store.with([&](StoreDb& db) { return approval_thread(db, approval_id); });
  });
  commands.sync("tessary_resolve_approval", {"approvalId", "decision"},
                [&](std::string_view approval_id, std::string_view decision) {
                  return store.with([&](StoreDb& db) {
                    return resolve_approval(db, approval_id, decision, store.now_ms());
                  });
                });

  // An unknown thread is a failure, not an empty answer.
  commands.sync("tessary_ownership", {"threadId"}, [&](std::string_view thread_id) {
    return store.with([&](StoreDb& db) { return read_thread_ownership(db, thread_id); });
  });
  commands.sync("tessary_transition_ownership", {"input"},
                [&](const TransitionOwnershipInput& input) {
                  return store.with(
                      [&](StoreDb& db) { return transition_ownership(db, input, store.now_ms()); });
                });
  commands.sync("tessary_notification_target", {"operationId"}, [&](std::string_view operation_id) {
    return store.with([&](StoreDb& db) {
      return notification_target(db, operation_id, crypto::random_uuid(), store.now_ms());
    });
  });
  commands.sync("tessary_enqueue_notification", {"input"},
                [&](const EnqueueNotificationInput& input) {
                  return store.with(
                      [&](StoreDb& db) { return enqueue_notification(db, input, store.now_ms()); });
                });
  // The limit may be left out. It is passed on as it came, so the default and any bounds belong to
  // claim_notifications.
  commands.sync("tessary_claim_notifications", {"limit"}, [&](std::optional<std::uint32_t> limit) {
    return store.with([&](StoreDb& db) { return claim_notifications(db, limit, store.now_ms()); });
  });
  commands.sync("tessary_complete_notification", {"notificationId"},
                [&](std::string_view notification_id) {
                  return store.with([&](StoreDb& db) {
                    return complete_notification(db, notification_id, store.now_ms());
                  });
                });
  commands.sync(
      "tessary_fail_notification", {"notificationId"}, [&](std::string_view notification_id) {
        return store.with(
            [&](StoreDb& db) { return fail_notification(db, notification_id, store.now_ms()); });
      });
  commands.sync("tessary_bind_codex_thread", {"threadId", "codexThreadId"},
                [&](std::string_view thread_id, std::string_view codex_thread_id) {
                  return store.with([&](StoreDb& db) {
                    return bind_codex_thread(db, thread_id, codex_thread_id, store.now_ms());
                  });
                });
  commands.sync("tessary_rebind_codex_thread_after_fork", {"threadId", "codexThreadId"},
                [&](std::string_view thread_id, std::string_view codex_thread_id) {
                  return store.with([&](StoreDb& db) {
                    return rebind_codex_thread_after_fork(db, thread_id, codex_thread_id,
                                                          store.now_ms());
                  });
                });
  commands.sync(
      "tessary_release_adopted_codex_thread", {"threadId"}, [&](std::string_view thread_id) {
        return store.with([&](StoreDb& db) { return release_adopted_codex_thread(db, thread_id); });
      });
  commands.sync("tessary_thread_for_codex_thread", {"codexThreadId"},
                [&](std::string_view codex_thread_id) {
                  return store.with(
                      [&](StoreDb& db) { return thread_for_codex_thread(db, codex_thread_id); });
                });
  // Tells whether a Codex thread can be written to. It first settles which thread to probe and
  // then asks for the state of its writer lock. A given Codex id wins over a Tessary thread id,
  // and blank text counts as not given: threadId "t1" with codexThreadId "  " looks up "t1" in the
  // store.
  commands.sync("tessary_codex_writer_state", {"threadId", "codexThreadId"},
                [&](std::optional<std::string> thread_id,
                    std::optional<std::string> codex_thread_id) -> Result<codex::CodexWriterState> {
                  std::optional<std::string> probed;
                  if (codex_thread_id && !trim(*codex_thread_id).empty()) {
                    probed = std::string(trim(*codex_thread_id));
                  } else if (thread_id && !trim(*thread_id).empty()) {
                    // A store error ends the command here. Otherwise a failed lookup would look
                    // like "nothing to probe" and be answered as Writable.
                    probed = TRY(store.with([&](StoreDb& db) -> Result<std::optional<std::string>> {
                      return codex_thread_to_probe(db, *thread_id);
                    }));
                  }
                  // No id was given, or the store has no Codex thread to probe for it, so there is
                  // no lock to ask about.
                  if (!probed) return codex::CodexWriterState::Writable;
                  const auto home = sessions.codex_home();
                  // Here there is a thread to probe but no folder to look in, so the answer is
                  // Unknown and not Writable.
                  if (!home) return codex::CodexWriterState::Unknown;
                  // Runs after the store call has ended, so the probe does not hold the
                  // connection.
                  return codex::tessary_codex_writer_lock_state(*home, *probed);
                });
  commands.sync("tessary_thread_execution_context", {"threadId"}, [&](std::string_view thread_id) {
    return store.with([&](StoreDb& db) { return thread_execution_context(db, thread_id); });
  });
  commands.sync("tessary_directory_threads", {"phoneDeviceId"},
                [&](std::string_view phone_device_id) {
                  return store.with([&](StoreDb& db) {
                    // Uses the connection this handler already has instead of entering the store
                    // again. The random id is drawn on each call, one per device and thread asked
                    // about.
                    const auto token = [&](std::string_view device, std::string_view thread) {
                      return thread_token_for_device(db, device, thread, crypto::random_uuid(),
                                                     store.now_ms());
                    };
                    const auto codex_threads = [&](const std::vector<std::string>& ids) {
                      // Without a state database an empty path is passed, so the directory is
                      // still built from the store's side.
                      return codex::tessary_codex_threads_for_directory(
                          sessions.state_database().value_or(Path()), ids);
                    };
                    return thread_directory(db, phone_device_id, token, codex_threads);
                  });
                });
  commands.sync(
      "tessary_codex_threads", {"projects"},
      [&](const std::vector<codex::CodexProjectInput>& projects) {
        // Listing and filtering happen in one store call. As the store's commands run in order,
        // none of them can adopt a thread between the two steps.
        return store.with([&](StoreDb& db) -> Result<std::vector<codex::TessaryCodexThreadRow>> {
          auto rows = TRY(sessions.list_threads(projects));
          return without_adopted(db, std::move(rows));
        });
      });
  commands.sync("tessary_register_generated_artifact", {"input"},
                [&](const RegisterGeneratedArtifactInput& input) {
                  // The folder is made only once the image and its operation are known.
                  return store.with([&](StoreDb& db) {
                    return register_generated_artifact(db, input, store.artifacts_path(),
                                                       crypto::random_uuid(), store.now_ms());
                  });
                });
  commands.sync(
      "tessary_list_artifacts", {"threadId", "operationId"},
      [&](std::string_view thread_id, std::optional<std::string> operation_id) {
        return store.with([&](StoreDb& db) { return list_artifacts(db, thread_id, operation_id); });
      });
  commands.sync("tessary_artifact_by_id", {"artifactId"}, [&](std::string_view artifact_id) {
    return store.with([&](StoreDb& db) { return artifact_by_id(db, artifact_id); });
  });
  // The answer is the id of the thread that holds the Codex thread. If it was adopted before, that
  // is the earlier id and not the one just sent: adopting as "t1" and then as "t2" answers "t1"
  // both times. Callers should go on with the returned id.
  commands.sync("tessary_adopt_codex_thread", {"input"}, [&](const AdoptCodexThreadInput& input) {
    return store.with([&](StoreDb& db) {
      return adopt_codex_thread(db, sessions, input, crypto::random_uuid(), store.now_ms());
    });
  });
  // Takes the open connection as a parameter because it is used in two ways: as the body of a
  // store call, and from within one that is already running. The handlers copy it, since this
  // local ends with the function.
  const auto cleanup = [&store](StoreDb& db) -> Result<TessaryCleanupReport> {
    // Comes first, so a folder that cannot be had ends the command before any row is deleted.
    const Path artifacts = TRY(store.artifacts_folder());
    return run_cleanup(db, artifacts, store.now_ms());
  };
  commands.sync("tessary_store_cleanup", [&store, cleanup] { return store.with(cleanup); });
  // Cleans up before it answers. A cleanup error fails the initialization, while the report of a
  // successful one is dropped.
  commands.sync("tessary_store_initialize", [&store, cleanup] {
    return store.with([&](StoreDb& db) -> Result<TessaryStoreInfo> {
      TRY(cleanup(db));
      return TessaryStoreInfo{8, to_utf8(store.database_path())};
    });
  });
  commands.sync("tessary_diagnostics", [&] {
    return store.with([&](StoreDb& db) { return tessary_diagnostics(db, store.database_path()); });
  });
}

// As with the store's commands, `store` and `sessions` are held by reference and must outlive the
// command table.
void register_workspace_commands(ipc::Commands& commands, TessaryStore& store,
                                 codex::CodexSessions& sessions,
                                 const platform::Environment& environment) {
  // Receives the store itself, so preparing a folder does not take place inside one long store
  // call.
  commands.async("tessary_prepare_workspace", {"input"}, [&](const PrepareWorkspaceInput& input) {
    return prepare_workspace(store, sessions, input);
  });
  // The command table keeps the one lock of all git work.
  auto git = std::make_shared<TessaryGit>(store, sessions, environment);
  // The handler's copy of the shared pointer keeps the git object alive once this function
  // returns, and every call works on that same object.
  commands.async("tessary_git", {"input"},
                 [git](const GitInput& input) { return git->run(input); });
}

}  // namespace pelmora::tessary
