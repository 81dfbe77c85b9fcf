#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmora {

/// Runs blocking jobs. A job that finds no idle thread gets a new one, so below `max_threads` a
/// slow job never delays another. With one thread, jobs run one at a time in the order of their
/// posting. Thread-safe.
class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit WorkerPool(std::size_t max_threads);
  /// Runs every job that was posted, then joins the threads.
  ~WorkerPool();

  /// An exception that leaves the job is logged.
  void post(Job job);

  /// Blocks until no job is queued or running. Must not be called from a job.
  void wait_until_idle();

 private:
  void work(std::stop_token stop);

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable_any posted_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  /// Jobs that are queued or running.
  std::size_t unfinished_ = 0;
  /// Last, so that they are stopped and joined while the rest still exists.
  std::vector<std::jthread> threads_;
};

}  // namespace pelmora
