/*
 * Suspends a coroutine for a time, or while work runs on a worker pool. For the latter, the
 * coroutine's completion handler travels with the work to a pool thread and is posted back to the
 * loop with the exception, if any. A service in the loop counts such jobs, so that destroying the
 * loop stops them and waits.
 */
#include "core/net/task.h"

#include <condition_variable>
#include <mutex>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/scope_exit.h"
#include "core/base/worker_pool.h"

namespace pelmora::net {
namespace {

namespace asio = boost::asio;

/// Keeps a loop that is being destroyed alive until the jobs that will post back to it are done,
/// and asks them to hurry.
class OffloadedJobs : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit OffloadedJobs(asio::execution_context& loop) : service(loop) {}

  std::stop_token loop_ended() const { return loop_ended_.get_token(); }

  void begin() {
    const std::lock_guard lock(mutex_);
    ++running_;
  }

  // Notifies under the lock, since the service may be destroyed once the waiter sees zero.
  void end() {
    const std::lock_guard lock(mutex_);
    if (--running_ == 0) none_running_.notify_all();
  }

 private:
  // Runs as the loop is destroyed. The stop comes first, or the wait would last as long as the
  // work cares to run.
  void shutdown() override {
    loop_ended_.request_stop();
    std::unique_lock lock(mutex_);
    none_running_.wait(lock, [this] { return running_ == 0; });
  }

  std::stop_source loop_ended_;
  std::mutex mutex_;
  std::condition_variable none_running_;
  std::size_t running_ = 0;
};

using Work = std::move_only_function<void(std::stop_token)>;

std::exception_ptr run_caught(Work work, std::stop_source stop, std::stop_token loop_ended) {
  // Joins both reasons to stop, a cancelled coroutine and an ending loop, in the one token that
  // the work sees. A loop that has ended already is forwarded at once.
  const std::stop_callback forward(loop_ended, [&] { stop.request_stop(); });
  try {
    work(stop.get_token());
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

template <class Handler>
void start_on_pool(Handler handler, WorkerPool& pool, Work work) {
  std::stop_source stop;
  if (auto slot = asio::get_associated_cancellation_slot(handler); slot.is_connected()) {
    slot.assign([stop](asio::cancellation_type) mutable { stop.request_stop(); });
  }
  // Tracked, so that the loop does not run out of work meanwhile.
  asio::any_io_executor loop = asio::prefer(asio::get_associated_executor(handler),
                                            asio::execution::outstanding_work.tracked);
  auto& jobs = asio::use_service<OffloadedJobs>(asio::query(loop, asio::execution::context));

  jobs.begin();
  pool.post([&jobs, stop, loop = std::move(loop), handler = std::move(handler),
             work = std::move(work)]() mutable {
    // Declared first, so that it runs after the post: the loop must not go away before.
    const ScopeExit end([&] { jobs.end(); });
    std::exception_ptr error = run_caught(std::move(work), stop, jobs.loop_ended());
    // Emptied here, since the lambda's captures outlive `end`, and after that the loop may be
    // gone.
    asio::post(std::exchange(loop, {}),
               [handler = std::move(handler), error = std::move(error)]() mutable {
                 // A null pointer resumes the coroutine normally; any other is thrown from its
                 // `co_await`.
                 std::move(handler)(error);
               });
  });
}

}  // namespace

Task<> sleep_for(Duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<> detail::run_on_pool(WorkerPool& pool, Work work) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [&](auto handler) { start_on_pool(std::move(handler), pool, std::move(work)); },
      asio::use_awaitable);
}

}  // namespace pelmora::net
