#pragma once

// The plain-HTTP server of one transfer session, on the local network. The phone, which learned
// the address and the token from the QR code, reads the manifest, downloads and confirms the
// packages of a send session, or uploads packages into a receive session's inbox:
//
//   GET  /v1/chat-transfer/manifest
//   GET  /v1/chat-transfer/package/{package_id}
//   POST /v1/chat-transfer/complete/{package_id}
//   POST /v1/chat-transfer/upload/{upload_id}
//
// Each request must carry "authorization: Bearer <token>" and come before the session expires.

#include <memory>
#include <mutex>
#include <thread>

#include "core/base/clock.h"
#include "core/base/worker_pool.h"
#include "core/net/http_server.h"
#include "core/net/listener.h"
#include "features/transfer/lan_session.h"

namespace pelmora::transfer {

inline constexpr std::uint64_t kMaxUploadBytes = 536870912;

/// Answers one request of a session. For tests that need no socket.
Task<net::ServerResponse> serve_lan_request(std::shared_ptr<LanTransferState> state,
                                            const Clock& clock, WorkerPool& files,
                                            net::ServerRequest request);

/// Serves one session on the thread "chat-transfer-lan" from construction until `stop` or the
/// session's expiry, whichever comes first. Ending lets requests under way finish, then sets the
/// status to ended unless the session completed. Thread-safe.
class LanServer {
 public:
  LanServer(std::shared_ptr<LanTransferState> state, net::Listener listener, const Clock& clock);
  /// Stops and joins, cutting off what is still under way after `kShutdownDrain`.
  ~LanServer();

  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  /// Asks the server to end; returns at once.
  void stop();
  /// Whether it has ended.
  bool ended() const;

 private:
  void run(std::stop_token stop);

  const std::shared_ptr<LanTransferState> state_;
  const Clock& clock_;
  WorkerPool files_{4};
  net::HttpServer http_;
  mutable std::mutex mutex_;
  bool ended_ = false;
  /// Last, so that it ends before the rest goes.
  std::jthread controller_;
};

}  // namespace pelmora::transfer
