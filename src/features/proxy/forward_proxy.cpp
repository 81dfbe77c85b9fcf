#include "features/proxy/forward_proxy.h"

#include "core/base/log.h"
#include "core/net/listener.h"
#include "core/platform/threads.h"
#include "features/proxy/forward_proxy_connection.h"

namespace pelmora::proxy {
namespace {

constexpr int kBindAttempts = 3;
constexpr Duration kBindPause = std::chrono::milliseconds(300);
constexpr Duration kShutdownWait = std::chrono::milliseconds(300);
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kBlockingThreads = 2;

Result<net::Listener> bind_listener(std::uint16_t port) {
  Result<net::Listener> listener = fail("");
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kBindPause);
    listener = net::Listener::bind(net::kLoopback, port);
    if (listener) return listener;
  }
  listener = net::Listener::bind(net::kLoopback, net::kAnyPort);
  if (!listener) return fail("绑定本地端口失败: " + listener.error().message);
  return listener;
}

}  // namespace

std::optional<TunnelConfig> SharedTunnelConfig::get() const {
  const std::shared_lock lock(mutex_);
  return config_;
}

void SharedTunnelConfig::set(std::optional<TunnelConfig> config) {
  const std::unique_lock lock(mutex_);
  config_ = std::move(config);
}

/// One run of the service: its thread and what the thread shares with the starter and the stop.
struct ForwardProxy::Service {
  struct Report {
    std::optional<Reason> reason;
    bool applied = false;
  };

  std::mutex mutex;
  std::condition_variable changed;
  bool stop_requested = false;
  bool finished = false;
  std::optional<Report> report;
  /// Whether the user's settings are in place. Written by the thread, read after its join.
  std::atomic<bool> restored = true;
  /// A takeover whose restore failed, kept for the stop to try once more.
  std::optional<SystemProxyGuard> owed;
  SharedTunnelConfig tunnel;
  std::uint16_t port = 0;
  std::thread thread;

  bool is_finished() {
    const std::lock_guard lock(mutex);
    return finished;
  }

  void request_stop() {
    const std::lock_guard lock(mutex);
    stop_requested = true;
    changed.notify_all();
  }

  void join() {
    request_stop();
    if (thread.joinable()) thread.join();
  }

  void run(const ForwardProxyContext& context, std::atomic<std::uint64_t>& tunnel_count,
           net::Listener listener, std::optional<Reason> acknowledged);
};

void ForwardProxy::Service::run(const ForwardProxyContext& context,
                                std::atomic<std::uint64_t>& tunnel_count, net::Listener listener,
                                std::optional<Reason> acknowledged) {
  platform::name_this_thread("codex-forward-proxy");
  const auto deadline = std::chrono::steady_clock::now() + context.lifetime;
  const auto finish = [this] {
    const std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
  };

  std::optional<SystemProxyGuard> guard;
  Report made{.reason = "not_configured"};
  if (tunnel.get()) {
    auto taken = context.takeover.take_over(port, acknowledged);
    if (taken) {
      guard.emplace(std::move(*taken));
      restored = false;
      made = {.reason = std::nullopt, .applied = true};
    } else {
      restored = taken.error() != kRestoreFailed;
      made = {.reason = taken.error()};
    }
  }
  {
    const std::lock_guard lock(mutex);
    report = made;
    changed.notify_all();
  }
  if (!guard) return finish();

  {
    WorkerPool blocking(kBlockingThreads);
    const ForwardProxyConnections shared{context, tunnel, tunnel_count, blocking, port};
    net::TcpServer server(
        {.name = "codex-forward-proxy", .workers = 1, .max_connections = kMaxConnections});
    server.start(std::move(listener), [&shared](net::TcpConnection& connection) {
      return handle_forward_proxy_connection(connection, shared);
    });
    std::unique_lock lock(mutex);
    changed.wait_until(lock, deadline, [this] { return stop_requested; });
    lock.unlock();
    server.stop(kShutdownWait);
  }

  const bool back = context.takeover.restore(*guard);
  restored = back;
  if (!back) owed.emplace(std::move(*guard));
  finish();
}

ForwardProxy::ForwardProxy(ForwardProxyContext context)
    : context_(std::move(context)),
      tunnel_count_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

ForwardProxy::~ForwardProxy() {
  stop();
}

Result<ForwardProxyStatus> ForwardProxy::start(ForwardProxyOptions options) {
  const std::lock_guard slot_lock(slot_mutex_);
  if (slot_ && !slot_->is_finished()) {
    if (options.tunnel) slot_->tunnel.set(std::move(options.tunnel));
    const std::lock_guard lock(slot_->mutex);
    return ForwardProxyStatus{.system_proxy_reason = slot_->report->reason,
                              .system_proxy_applied = slot_->report->applied,
                              .port = slot_->port,
                              .running = true,
                              .tunnel_configured = slot_->tunnel.get().has_value()};
  }
  // A service that ended is dropped; a restore it still owes is tried as its guard goes, which
  // also lets the lock go for the new takeover.
  if (slot_) {
    slot_->join();
    slot_.reset();
  }
  owed_.reset();

  auto listener = TRY(bind_listener(options.port.value_or(context_.default_port)));
  auto service = std::make_unique<Service>();
  service->port = listener.port();
  service->tunnel.set(std::move(options.tunnel));
  const bool configured = service->tunnel.get().has_value();
  try {
    service->thread =
        std::thread([&context = context_, &count = *tunnel_count_, raw = service.get(),
                     listener = std::move(listener),
                     acknowledged = std::move(options.acknowledged_reason)]() mutable {
          try {
            raw->run(context, count, std::move(listener), std::move(acknowledged));
          } catch (const std::exception& error) {
            log("system-proxy", "forward proxy failed: {}", error.what());
            const std::lock_guard lock(raw->mutex);
            raw->finished = true;
            raw->changed.notify_all();
          }
        });
  } catch (const std::system_error& error) {
    return fail(std::string("启动 forward proxy 线程失败: ") + error.what());
  }

  std::unique_lock lock(service->mutex);
  service->changed.wait(lock, [&] { return service->report || service->finished; });
  if (!service->report) {
    lock.unlock();
    service->join();
    return fail("本地代理未能启动");
  }
  const ForwardProxyStatus status{.system_proxy_reason = service->report->reason,
                                  .system_proxy_applied = service->report->applied,
                                  .port = service->port,
                                  .running = !service->finished,
                                  .tunnel_configured = configured};
  lock.unlock();
  slot_ = std::move(service);
  return status;
}

bool ForwardProxy::stop() {
  const std::lock_guard slot_lock(slot_mutex_);
  if (slot_) {
    const std::unique_ptr<Service> service = std::move(slot_);
    service->join();
    if (service->restored) return true;
    if (!service->owed) return false;
    owed_.emplace(std::move(*service->owed));
  }
  // The thread's restore failed, now or at an earlier stop: one more try, whose result is the
  // stop's. What still fails stays owed, not reported done.
  if (!owed_) return true;
  if (!context_.takeover.restore(*owed_)) return false;
  owed_.reset();
  return true;
}

}  // namespace pelmora::proxy
