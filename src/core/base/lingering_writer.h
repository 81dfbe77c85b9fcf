#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace pelmora {

/// A thread that writes what others hand it, so that none of them waits for the file or the pipe.
/// What comes after a quiet spell wakes it and is written at once; after each write it lingers,
/// and what comes meanwhile waits for the end of that moment and is written together, so that a
/// busy caller neither wakes the thread nor causes a write for every item. An `add` that says so
/// cuts the moment short. Everything added has been written once `stop` returns. Thread-safe.
///
/// `Batch` is what waits: a container with `empty` and `clear`, swapped whole for every write so
/// that neither side grows its room again each time.
template <class Batch>
class LingeringWriter {
 public:
  struct Steps {
    /// Runs once on the thread, before anything else: to name it, say.
    std::function<void()> begin;
    /// Runs before each batch is taken, without the lock; what is added meanwhile goes with it.
    std::function<void()> before_take;
    /// Writes a batch, without the lock. It is cleared afterwards.
    std::function<void(Batch&)> write;
  };

  LingeringWriter(std::chrono::milliseconds linger, Steps steps)
      : linger_(linger), steps_(std::move(steps)), thread_(&LingeringWriter::run, this) {}
  ~LingeringWriter() { stop(); }
  LingeringWriter(const LingeringWriter&) = delete;
  LingeringWriter& operator=(const LingeringWriter&) = delete;

  /// Calls `add(Batch&)` under the lock. It returns whether the writer should hurry: then a
  /// lingering writer is woken, as an idle one always is.
  template <class Add>
  void add(Add&& add) {
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      const bool hurry = std::forward<Add>(add)(waiting_);
      hurry_ |= hurry;
      // Only an idle writer is woken, or one asked to hurry: one that writes or lingers takes
      // this with the rest.
      wake = std::exchange(idle_, false) || hurry;
    }
    if (wake) changed_.notify_one();
  }

  /// Writes what waits, cutting a moment short, and ends the thread. Later calls do nothing.
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    if (steps_.begin) steps_.begin();
    Batch taken;
    std::unique_lock lock(mutex_);
    while (true) {
      idle_ = true;
      changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
      idle_ = false;
      if (waiting_.empty()) return;
      while (!waiting_.empty()) {
        if (steps_.before_take) {
          lock.unlock();
          steps_.before_take();
          lock.lock();
        }
        using std::swap;
        swap(taken, waiting_);
        hurry_ = false;
        lock.unlock();
        steps_.write(taken);
        taken.clear();
        lock.lock();
        // The stop cuts the moment short, and what came in it is written before the thread ends.
        changed_.wait_for(lock, linger_, [&] { return closed_ || hurry_; });
      }
    }
  }

  const std::chrono::milliseconds linger_;
  const Steps steps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Batch waiting_;
  /// Whether the writer waits for a first item, so that `add` has to wake it.
  bool idle_ = false;
  bool hurry_ = false;
  bool closed_ = false;
  /// Last, so that it starts once the rest exists.
  std::thread thread_;
};

}  // namespace pelmora
