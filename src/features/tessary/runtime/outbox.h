#pragma once

// The push notifications that a phone gets for its Tessary threads: an approval waiting, a turn
// completed, a turn that needs attention. Entries go into the store's outbox first, so that none
// is lost while the service is out of reach, and a flush delivers what is due.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/base/time.h"
#include "features/tessary/records.h"
#include "features/tessary/runtime/run_service.h"
#include "features/tessary/runtime/runtime_store.h"

namespace pelmora::tessary::runtime {

struct OutboxOptions {
  RuntimeStore* store = nullptr;
  RunService* service = nullptr;
  /// Whether the phone shows that thread in the foreground now: then it needs no push.
  std::function<bool(const std::string& phone_device_id, const std::string& thread_id)>
      thread_visible;
  Duration flush_interval = std::chrono::seconds(5);
};

/// Thread-safe. `start` runs a flush at once and then every interval on a thread of its own, and
/// from then on a new entry is flushed there at once.
class NotificationOutbox {
 public:
  static constexpr std::uint32_t kClaimLimit = 20;

  explicit NotificationOutbox(OutboxOptions options);
  ~NotificationOutbox();

  void start();
  void stop();

  /// Publishers' side: an approval in state "pending", and an operation that ended "succeeded",
  /// "failed" or "indeterminate", raise an entry once per event; anything else none.
  Result<> approval(const TessaryApprovalRecord& approval);
  Result<> operation(const TessaryOperationRecord& operation);

  /// Delivers what is due; a flush under way is joined rather than repeated. `stop` ends it: what
  /// it has claimed and not delivered is marked failed, so that a later flush takes it up again.
  void flush(std::stop_token stop = {});

 private:
  Result<> persist(const std::string& operation_id, const std::string& thread_id,
                   const std::string& event_type, const std::string& dedupe_key);
  void flush_once(std::stop_token stop);

  OutboxOptions options_;
  std::mutex flush_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  /// A new entry waits: the ticker flushes at once instead of at the end of its interval.
  bool flush_asked_ = false;
  std::jthread ticker_;
};

}  // namespace pelmora::tessary::runtime
