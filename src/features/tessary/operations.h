#pragma once

// Operations, the turns that a phone submits, through their life: acceptance, dispatch, claims,
// transitions, same-thread queue barriers and the reconciliation after a restart. Each function
// runs on the store's connection, inside the store's lock; `now` is the one time of its call.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/tessary/records.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

/// The order of delivery states ("delivered", "undelivered" and "indeterminate" share 3), and of
/// effect states; none for any other text.
std::optional<int> delivery_state_order(std::string_view state);
std::optional<int> effect_state_order(std::string_view state);

Result<> check_workspace_kind(std::string_view kind);

/// Registers a workspace on first use; a known one only has its `updated_at` moved.
Result<> upsert_workspace(StoreDb& db, std::string_view step, std::string_view workspace_id,
                          std::string_view project_id, std::string_view kind,
                          std::string_view root_ref,
                          const std::optional<std::string>& repo_fingerprint, std::int64_t now);

/// Records a submission as a queued operation, once: a repeated (device, client operation id)
/// answers the stored operation with `duplicate` set and writes nothing.
Result<TessaryOperationRecord> accept_turn(StoreDb& db, const AcceptTurnInput& input,
                                           std::string_view operation_id, std::string_view epoch,
                                           std::int64_t now);

/// Holds back the thread's operations accepted so far behind `blocker`. Inside the caller's
/// transaction.
Result<> set_queue_barrier(StoreDb& db, std::string_view thread_id, std::string_view blocker,
                           std::int64_t now);

/// The (operation id, effect state) of the operations that the thread's blocked barrier holds,
/// without `leave_out`, in acceptance order.
Result<std::vector<std::pair<std::string, std::string>>> list_superseded_candidates(
    StoreDb& db, std::string_view thread_id, std::string_view leave_out);

Result<std::optional<TessaryOperationRecord>> find_operation_by_client_id(
    StoreDb& db, std::string_view device_id, std::string_view client_operation_id, bool duplicate);

Result<TessaryOperationRecord> transition_operation(StoreDb& db,
                                                    const TransitionOperationInput& input,
                                                    std::int64_t now);
/// The operation, now running, or none when it was not queued or waiting: of racing claims, one
/// wins.
Result<std::optional<TessaryOperationRecord>> claim_operation_for_run(StoreDb& db,
                                                                      std::string_view operation_id,
                                                                      std::int64_t now);
/// The operation, now cancelled before it ran, or none when it was not queued or waiting on that
/// thread: of a cancel and a claim that race, one wins.
Result<std::optional<TessaryOperationRecord>> cancel_waiting_operation(
    StoreDb& db, std::string_view operation_id, std::string_view thread_id, std::int64_t now);
Result<std::optional<TessaryOperationRecord>> find_operation_by_client(
    StoreDb& db, std::string_view device_id, std::string_view client_operation_id);

/// The waiting operations that no barrier holds, oldest first.
Result<std::vector<TessaryAcceptedTurn>> dispatchable_operations(StoreDb& db);
Result<> resume_thread_queue(StoreDb& db, std::string_view thread_id,
                             std::string_view blocker_operation_id, std::int64_t now);

/// After a restart: what was in flight becomes indeterminate, with a timeline event and a barrier;
/// its approvals expire, sending notifications go back to pending, and ownership that the
/// workspace held becomes unknown. Gives the number of operations that were in flight.
Result<std::uint64_t> reconcile_after_restart(StoreDb& db,
                                              const std::function<std::int64_t()>& now);
/// The operations that still need the coordinator: waiting, running or indeterminate.
Result<std::vector<TessaryOperationRecord>> recoverable_operations(StoreDb& db);

/// The phone's own name for a thread, made on first use.
Result<std::string> thread_token_for_device(StoreDb& db, std::string_view phone_device_id,
                                            std::string_view thread_id, std::string_view candidate,
                                            std::int64_t now);

}  // namespace pelmora::tessary
