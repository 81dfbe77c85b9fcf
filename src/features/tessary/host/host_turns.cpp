// The phone's turns: submitting one, deciding an approval, cancelling, and letting a stopped
// queue go on.

#include "core/json/json.h"
#include "features/tessary/host/host_internal.h"

namespace pelmora::tessary::host {
namespace {

using json::Object;
using json::Value;

}  // namespace

// Runs a turn from the phone in a fixed order: project, stored operation, thread, attachments,
// coordinator, then the reply. A refusal is answered with error() and returns an empty success,
// while a failed call is returned to the caller as its own error.
Result<> TessaryHost::submit(Request& request) {
  const auto listed = projects();
  const auto* project = find_project(listed, request.field("projectId"));
  if (!project) {
    error(request.peer, request.message.id, "project_not_available");
    return {};
  }
  const auto client_operation_id = request.field("clientOperationId");
  // Both successful paths reply through this, so an operation read from the store and one built
  // from the coordinator's answer must carry the same four keys.
  const auto accepted_reply = [&](const Value& operation) {
    return send(request.peer, "turn.accepted",
                Value(Object{{"clientOperationId", operation["clientOperationId"]},
                             {"operationId", operation["operationId"]},
                             {"threadId", operation["threadId"]},
                             {"deliveryState", operation["deliveryState"]}}),
                request.message.id);
  };
  const auto thread_id = optional_text(request.body(), "threadId");
  runtime::SubmitTurnRequest turn{
      .device_id = request.device_id,
      .client_operation_id = client_operation_id,
      .project = *project,
      .thread_id = thread_id,
      .codex_thread_id = optional_text(request.body(), "codexThreadId"),
      .prompt = request.field("prompt"),
      .artifact_ids = {},
      .attachment_paths = {},
      .fork_on_writer_conflict = request.body()["forkOnWriterConflict"].as_bool() == true,
      .model = optional_text(request.body(), "model"),
      .effort = optional_text(request.body(), "effort")};
  for (const auto& id : request.body()["artifactIds"].elements()) {
    // An entry that is not text becomes an empty id, so the list keeps its length and order.
    turn.artifact_ids.emplace_back(id.as_string().value_or(""));
  }
  // A resent turn gets the operation that is stored already, before its attachments, which the
  // first submission used up, are looked for. It still goes to the coordinator, which finds it
  // too, schedules again and keeps a fork asked for now.
  auto stored = options_.invoke(
      "tessary_find_operation_by_client",
      Value(Object{{"deviceId", request.device_id}, {"clientOperationId", client_operation_id}}));
  if (!stored) return std::unexpected(stored.error());
  // Null means that nothing is stored for this pair of device and client operation id. On a resend
  // the turn goes on without attachment paths, and the phone gets the stored operation's fields,
  // not those of the second answer.
  if (!stored->is_null()) {
    auto again = options_.coordinator.submit_turn(turn);
    if (!again) return std::unexpected(again.error());
    return accepted_reply(*stored);
  }

  // A turn without threadId skips this check. One that names a codexThreadId instead relies on the
  // coordinator, whose refusal becomes thread_not_available below.
  if (thread_id) {
    const auto admitted = admit(request, *thread_id);
    if (!admitted || !*admitted) return settled(admitted);
  }
  std::vector<std::string> attachment_ids;
  std::vector<std::string> attachment_paths;
  {
    // The paths are copied out under the lock, which ends with this block, so it is not held while
    // the coordinator takes the turn.
    std::lock_guard lock(mutex_);
    for (const auto& id : request.body()["attachmentIds"].elements()) {
      const std::string attachment_id(id.as_string().value_or(""));
      const auto upload = uploads_.find(attachment_id);
      // An upload of another device is treated like an unknown id, and the phone gets the same
      // answer for both.
      if (upload == uploads_.end() || upload->second.device_id != request.device_id) {
        // One bad id refuses the whole turn: with "a" stored and "b" unknown, "a" is dropped again
        // and attachment_ids ends as a single empty text.
        attachment_paths.clear();
        attachment_ids.clear();
        attachment_ids.push_back("");  // marks the refusal
        break;
      }
      attachment_ids.push_back(attachment_id);
      attachment_paths.push_back(upload->second.path);
    }
  }
  // The emptiness test comes first because a turn without attachments leaves the list empty, and
  // front() may not be called on that.
  if (!attachment_ids.empty() && attachment_ids.front().empty()) {
    error(request.peer, request.message.id, "attachment_not_available");
    return {};
  }
  turn.attachment_paths = attachment_paths;
  auto accepted = options_.coordinator.submit_turn(turn);
  if (!accepted && codex_thread_refused(accepted.error())) {
    error(request.peer, request.message.id, "thread_not_available");
    return {};
  }
  if (!accepted) return std::unexpected(accepted.error());
  {
    std::lock_guard lock(mutex_);
    // Uploads are given up after the coordinator has accepted the turn, so one that was refused or
    // failed can be sent again with the same attachment ids.
    for (const auto& id : attachment_ids) uploads_.erase(id);
  }
  // A duplicate is an operation accepted before, so it raises no second notification.
  if (options_.notify && !accepted->duplicate) {
    options_.notify({"phone_turn", Value(Object{{"operationId", accepted->operation_id},
                                                {"projectName", project->name},
                                                {"prompt", turn.prompt}})});
  }
  return accepted_reply(Value(Object{{"clientOperationId", accepted->client_operation_id},
                                     {"operationId", accepted->operation_id},
                                     {"threadId", accepted->thread_id},
                                     {"deliveryState", accepted->delivery_state}}));
}

// Finds the approval's thread, checks that this device may see it, and only then passes the
// decision to the coordinator.
Result<> TessaryHost::resolve_approval(Request& request) {
  // The approval must belong to one of the phone's own threads, in an allowed project. It need
  // not be pending: a decision resent after the first one was recorded is answered by the store
  // with the approval as decided.
  const auto approval_id = request.field("approvalId");
  auto thread_id =
      options_.invoke("tessary_approval_thread", Value(Object{{"approvalId", approval_id}}));
  if (!thread_id) return std::unexpected(thread_id.error());
  // Stays false both when no thread is found for the approval and when its thread is not visible
  // to this device, so the two cases get one answer.
  bool found = false;
  if (const auto thread = thread_id->as_string()) {
    auto visible = visible_thread(request.device_id, std::string(*thread));
    if (!visible) return std::unexpected(visible.error());
    found = visible->has_value();
  }
  if (!found) {
    error(request.peer, request.message.id, "thread_not_available");
    return {};
  }
  auto approval = options_.coordinator.resolve_approval(approval_id, request.field("decision"));
  if (!approval) return std::unexpected(approval.error());
  return send(request.peer, "approval.state", approval_state_body(*approval), request.message.id);
}

// Admits the thread, then asks the coordinator to cancel. A cancellation that is taken sends no
// reply from here; the phone hears back directly only when there is nothing to cancel.
Result<> TessaryHost::cancel(Request& request) {
  const auto thread_id = request.field("threadId");
  const auto admitted = admit(request, thread_id);
  if (!admitted || !*admitted) return settled(admitted);
  auto outcome = options_.coordinator.cancel_turn(request.field("operationId"), thread_id);
  if (!outcome) return std::unexpected(outcome.error());
  if (*outcome == runtime::CancelOutcome::NotFound) {
    error(request.peer, request.message.id, "operation_not_cancellable");
  }
  return {};
}

Result<> TessaryHost::resume_queue(Request& request) {
  const auto thread_id = request.field("threadId");
  const auto admitted = admit(request, thread_id);
  // A failed admission check and a refused one both end here, before the queue is touched.
  if (!admitted || !*admitted) return settled(admitted);
  if (auto resumed =
          options_.coordinator.resume_thread_queue(thread_id, request.field("blockerOperationId"));
      !resumed) {
    return resumed;
  }
  // The body leaves out blockerOperationId on purpose: the rule for this message refuses a "ready"
  // state that has the key at all.
  return send(request.peer, "thread.queue.state",
              Value(Object{{"threadId", thread_id}, {"state", "ready"}}), request.message.id);
}

}  // namespace pelmora::tessary::host
