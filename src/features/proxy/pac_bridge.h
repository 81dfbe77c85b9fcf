#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/base/worker_pool.h"
#include "core/net/tcp_server.h"
#include "features/proxy/proxy_snapshot.h"
#include "features/proxy/system_pac.h"

namespace pelmora::proxy {

/// A proxy on the loopback interface through which our own clients follow the system's automatic
/// configuration, which they cannot evaluate themselves. For each request it reads a fresh
/// snapshot, evaluates the configuration for the target, and connects through the routes it
/// names in order. It never goes direct in place of a route that failed to resolve. Clients
/// must present its credential. Thread-safe.
class PacBridge {
 public:
  using SnapshotSource = std::function<ProxySnapshot()>;
  using Resolver =
      std::function<Result<std::vector<ProxyRoute>>(const ProxySnapshot&, const net::Url&)>;

  /// `resolve` evaluates the automatic configuration; it blocks and may be slow.
  PacBridge(SnapshotSource snapshots, Resolver resolve = resolve_proxy_via_system_pac);
  /// Cancels the exchanges in progress and waits for the evaluations that still run.
  ~PacBridge();

  /// The bridge's URL with its credential: "http://pac:<token>@127.0.0.1:<port>". Starts the
  /// bridge on the first call; later calls give the same URL. A failed start is tried again on
  /// the next call.
  Result<std::string> ensure();

 private:
  struct Exchange;

  Task<> serve(net::TcpConnection& connection);
  /// The routes for the request, or none when a reply has been sent instead.
  Task<std::optional<std::vector<ProxyRoute>>> choose_routes(boost::asio::ip::tcp::socket& client,
                                                             const net::Url& target);
  Task<std::optional<Result<std::vector<ProxyRoute>>>> evaluate(ProxySnapshot snapshot,
                                                                net::Url target);

  const SnapshotSource snapshots_;
  const Resolver resolve_;
  std::mutex start_mutex_;
  std::optional<std::string> url_;
  std::string expected_authorization_;
  std::unique_ptr<net::TcpServer> server_;
  std::atomic<int> free_evaluations_;
  /// Last, so that the evaluations still running end before the server goes.
  WorkerPool evaluations_;
};

}  // namespace pelmora::proxy
