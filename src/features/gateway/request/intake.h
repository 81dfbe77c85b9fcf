#pragma once

#include <cstddef>
#include <string>

#include "core/base/worker_pool.h"
#include "core/net/body_rooms.h"
#include "core/net/event_loop.h"
#include "core/net/http_server.h"
#include "features/gateway/events/gate_notices.h"
#include "features/gateway/events/request_tracker.h"
#include "features/gateway/request/refusal.h"
#include "features/gateway/request/turn.h"

namespace pelmora::gateway {

/// Checks a request and reads its body. It belongs to one event loop.
class Intake {
 public:
  Intake(net::EventLoop& loop, std::string local_token, std::size_t max_body_size,
         GateNotices& notices, WorkerPool& pool)
      : local_token_(std::move(local_token)),
        max_body_size_(max_body_size),
        notices_(notices),
        pool_(pool),
        rooms_(loop.context()) {}

  Task<OrRefusal<Turn>> admit(net::ServerRequest request, RequestTracker& tracker);

 private:
  bool check_local_token(const net::Headers& headers) const;
  Task<OrRefusal<>> read_form(Turn& turn);

  const std::string local_token_;
  const std::size_t max_body_size_;
  GateNotices& notices_;
  WorkerPool& pool_;
  BodyScanner scanner_;
  /// A tool sends turn after turn, each a body of much the same size.
  net::BodyRooms rooms_;
};

}  // namespace pelmora::gateway
