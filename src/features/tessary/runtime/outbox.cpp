#include "features/tessary/runtime/outbox.h"

#include "core/base/log.h"
#include "core/crypto/uuid.h"

namespace pelmora::tessary::runtime {

NotificationOutbox::NotificationOutbox(OutboxOptions options) : options_(std::move(options)) {}

NotificationOutbox::~NotificationOutbox() {
  stop();
}

void NotificationOutbox::start() {
  {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
  }
  ticker_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      flush(stop);
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, options_.flush_interval,
                     [&] { return stop.stop_requested() || !running_ || flush_asked_; });
      flush_asked_ = false;
    }
  });
}

void NotificationOutbox::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  ticker_.request_stop();
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

Result<> NotificationOutbox::approval(const TessaryApprovalRecord& approval) {
  if (approval.state != "pending") return {};
  return persist(approval.operation_id, approval.thread_id, "approval_required",
                 "approval:" + approval.approval_id + ":pending");
}

Result<> NotificationOutbox::operation(const TessaryOperationRecord& operation) {
  std::string event_type;
  if (operation.state == "succeeded") {
    event_type = "turn_completed";
  } else if (operation.state == "failed" || operation.state == "indeterminate") {
    event_type = "recoverable_error";
  } else {
    return {};
  }
  return persist(operation.operation_id, operation.thread_id, event_type,
                 "operation:" + operation.operation_id + ":" + event_type);
}

Result<> NotificationOutbox::persist(const std::string& operation_id, const std::string& thread_id,
                                     const std::string& event_type, const std::string& dedupe_key) {
  const TessaryThreadToken target = TRY(options_.store->notification_target(operation_id));
  if (target.thread_id != thread_id) return fail("通知 operation 与 thread 不一致");
  if (options_.thread_visible && options_.thread_visible(target.phone_device_id, thread_id)) {
    return {};
  }
  TRY(options_.store->enqueue_notification({.notification_id = crypto::random_uuid(),
                                            .device_id = target.phone_device_id,
                                            .event_type = event_type,
                                            .opaque_thread_token = target.opaque_thread_token,
                                            .dedupe_key = dedupe_key}));
  // While started, the outbox's own thread delivers it at once: a service that is slow to
  // answer holds up the push, not the turn whose end or approval raised it.
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      flush_asked_ = true;
      wake_.notify_all();
      return {};
    }
  }
  flush();
  return {};
}

void NotificationOutbox::flush(std::stop_token stop) {
  // A flush under way is joined: the caller waits for it and then finds nothing more due, or
  // what came in meanwhile.
  std::lock_guard lock(flush_mutex_);
  flush_once(std::move(stop));
}

void NotificationOutbox::flush_once(std::stop_token stop) {
  auto claimed = options_.store->claim_notifications(kClaimLimit);
  if (!claimed) {
    log("tessary", "notification claim failed: {}", claimed.error().message);
    return;
  }
  for (const auto& entry : *claimed) {
    // Stopped, the rest is left to a later flush: the standby's stop need not wait for a service
    // that is slow to answer.
    Result<> delivered = stop.stop_requested()
                             ? fail("推送已停止")
                             : options_.service->deliver_notification(
                                   {.notification_id = entry.notification_id,
                                    .kind = entry.event_type,
                                    .phone_device_id = entry.device_id,
                                    .opaque_thread_token = entry.opaque_thread_token},
                                   stop);
    if (delivered) delivered = options_.store->complete_notification(entry.notification_id);
    if (!delivered) std::ignore = options_.store->fail_notification(entry.notification_id);
  }
}

}  // namespace pelmora::tessary::runtime
