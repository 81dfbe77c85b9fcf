#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace pelmora {

/// Short pieces of work that nobody waits for, each on a thread of its own. A thread that has
/// ended is joined when the next one starts, so that a process that runs for days keeps none of
/// them; those still running are stopped and joined by `join_all` or when this goes.
/// Thread-safe.
class OwnedThreads {
 public:
  void start(std::move_only_function<void(std::stop_token)> work) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([work = std::move(work), ended](std::stop_token stop) mutable {
      work(stop);
      *ended = true;
    });
    const std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](const Owned& owned) { return owned.ended->load(); });
    threads_.push_back({std::move(ended), std::move(thread)});
  }

  /// Stops the threads and waits for them. One of them that calls this cannot wait for itself:
  /// it goes on alone.
  void join_all() {
    std::vector<Owned> threads;
    {
      const std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& owned : threads) {
      if (owned.thread.get_id() == std::this_thread::get_id()) owned.thread.detach();
    }
  }

  /// The threads kept: those still running, and those that ended since the last start.
  std::size_t kept() {
    const std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  struct Owned {
    std::shared_ptr<std::atomic<bool>> ended;
    std::jthread thread;
  };

  std::mutex mutex_;
  std::vector<Owned> threads_;
};

}  // namespace pelmora
