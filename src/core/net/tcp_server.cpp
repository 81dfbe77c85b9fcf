/*
 * Accepts connections on the first loop and hands them to the workers in turn, where a handler
 * coroutine serves each. A connection is counted before it is posted to its worker and uncounted
 * once its handler has ended; a worker's set of connections is touched only on that worker's
 * thread. Stopping goes by stages: end the accept loop, ask connections to drain, cancel what is
 * left, wait for the count to reach zero, and end the loops.
 */
#include "core/net/tcp_server.h"

#include <condition_variable>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/log.h"
#include "core/platform/sockets.h"

namespace pelmora::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

/// Accepting mostly fails for want of descriptors, and trying again at once would only spin.
constexpr std::chrono::milliseconds kAcceptPause{50};

}  // namespace

TcpConnection::TcpConnection(tcp::socket socket, std::size_t worker)
    : socket_(std::move(socket)), worker_(worker) {
  error_code ignored;  // The client may be gone already; the first read will tell.
  socket_.set_option(tcp::no_delay(true), ignored);
}

// The signal also ends waits that are not on the socket, such as a sleep, which closing alone
// would leave running.
void TcpConnection::cancel() {
  cancellation_.emit(asio::cancellation_type::terminal);
  close();
}

// Unlike the socket's destructor, this honours a handler's wish to end with a reset.
void TcpConnection::close() {
  error_code ignored;
  socket_.close(ignored);
}

// A busy handler has to look at the flag itself; only an idle one is ended here.
void TcpConnection::drain() {
  draining_ = true;
  if (idle_) cancel();
}

class TcpServer::Impl {
 public:
  explicit Impl(ServerOptions options) : options_(std::move(options)), workers_(options_.workers) {
    for (Worker& worker : workers_) worker.loop.emplace(options_.name);
  }

  std::size_t workers() const { return workers_.size(); }
  EventLoop& loop(std::size_t worker) { return *workers_.at(worker).loop; }

  void start(Listener listener, Handler handler) {
    handler_ = std::move(handler);
    // Held until the coroutine is spawned, so that `end_accepting` cannot reset the acceptor
    // before.
    const std::lock_guard lock(mutex_);
    acceptor_ = std::move(listener).into_acceptor(loop(0).context().get_executor());
    asio::co_spawn(loop(0).context(), accept_all(*acceptor_),
                   [this](const std::exception_ptr& failure) {
                     report(failure);
                     end_accepting();
                   });
  }

  bool stop(Duration drain) {
    // Once the accept loop is over, every connection is on its worker or in that worker's queue,
    // ahead of what is posted below.
    loop(0).post([this] {
      const std::lock_guard lock(mutex_);
      error_code ignored;
      // Closed on the loop that uses it; the pending accept then fails and `accept_all` returns.
      if (acceptor_) acceptor_->close(ignored);
    });
    std::unique_lock lock(mutex_);
    // Passes at once if the server was never started or has already stopped accepting.
    changed_.wait(lock, [this] { return !acceptor_; });

    const auto all_closed = [this] { return open_ == 0; };
    tell_connections(&TcpConnection::drain);
    // With a drain of zero this only looks whether connections are open, so the default cancels
    // them right away.
    const bool drained = changed_.wait_for(lock, drain, all_closed);
    tell_connections(&TcpConnection::cancel);
    changed_.wait(lock, all_closed);
    lock.unlock();

    // With several callers, one ends the loops and the others wait until it has.
    std::call_once(loops_stopped_, [this] {
      for (Worker& worker : workers_) worker.loop->stop();
    });
    return drained;
  }

 private:
  struct Worker {
    std::unordered_set<std::shared_ptr<TcpConnection>> connections;  // Only on the loop's thread.
    std::optional<EventLoop> loop;
  };

  Task<> accept_all(tcp::acceptor& acceptor) {
    for (std::size_t next = 0; acceptor.is_open();) {
      // Made on the chosen worker's loop already, as a socket stays with the context it was made
      // with.
      tcp::socket socket(loop(next).context());
      error_code error;
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
      if (error) {
        if (acceptor.is_open()) co_await sleep_for(kAcceptPause);
      } else if (admit()) {
        platform::keep_from_children(socket.native_handle());
        auto connection = std::make_shared<TcpConnection>(std::move(socket), next);
        loop(next).post([this, connection = std::move(connection)] { serve(connection); });
        // Only an admitted connection uses up a turn. With two workers the turns go 0, 1, 0; a
        // refused socket is closed by its destructor, and the same worker is tried again.
        next = (next + 1) % workers_.size();
      }
    }
  }

  void serve(const std::shared_ptr<TcpConnection>& connection) {
    Worker& worker = workers_[connection->worker()];
    worker.connections.insert(connection);
    // The release comes last, since it may let `stop` end the loops.
    const auto finish = [this, &worker, connection](const std::exception_ptr& failure) {
      report(failure);
      connection->close();
      worker.connections.erase(connection);
      release();
    };
    // The coroutine keeps the connection, and so its cancellation signal, to its very end.
    asio::co_spawn(
        worker.loop->context(), [this, connection] { return handler_(*connection); },
        asio::bind_cancellation_slot(connection->cancellation_.slot(), finish));
  }

  void tell_connections(void (TcpConnection::*message)()) {
    for (Worker& worker : workers_) {
      worker.loop->post([&worker, message] {
        // A copy, since a handler may end on the spot.
        for (const auto& connection : auto(worker.connections)) std::invoke(message, *connection);
      });
    }
  }

  void report(const std::exception_ptr& failure) const {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
      // Cancelling a connection causes this error by design, so it is not logged as a failure.
      const bool cancelled = error.code() == asio::error::operation_aborted;
      if (!cancelled) log(options_.name, "connection failed: {}", error.code().message());
    } catch (const std::exception& error) {
      log(options_.name, "connection failed: {}", error.what());
    } catch (...) {
      log(options_.name, "connection failed");
    }
  }

  bool admit() {
    const std::lock_guard lock(mutex_);
    // An unset limit never equals the count, so it admits everyone. With a limit of 2 the count
    // goes 0, 1, 2 and the third connection is refused.
    if (open_ == options_.max_connections) return false;
    ++open_;
    return true;
  }

  void release() {
    const std::lock_guard lock(mutex_);
    if (--open_ == 0) changed_.notify_all();
  }

  void end_accepting() {
    const std::lock_guard lock(mutex_);
    acceptor_.reset();
    changed_.notify_all();
  }

  const ServerOptions options_;
  Handler handler_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<tcp::acceptor> acceptor_;  // Present while the accept loop runs.
  std::size_t open_ = 0;
  std::once_flag loops_stopped_;

  std::vector<Worker> workers_;  // Last, so that the threads end before what they use.
};

TcpServer::TcpServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Waits for every handler to unwind, so it must not run on a worker's thread.
TcpServer::~TcpServer() {
  stop();
}

std::size_t TcpServer::workers() const {
  return impl_->workers();
}

EventLoop& TcpServer::loop(std::size_t worker) {
  return impl_->loop(worker);
}

void TcpServer::start(Listener listener, Handler handler) {
  impl_->start(std::move(listener), std::move(handler));
}

bool TcpServer::stop(Duration drain) {
  return impl_->stop(drain);
}

}  // namespace pelmora::net
