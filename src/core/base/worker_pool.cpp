/*
 * Hands posted jobs to threads that are started on demand and kept until destruction. One mutex
 * guards the queue, the thread list and the count of unfinished jobs, and it is released while a
 * job runs, so a job may post others.
 */
#include "core/base/worker_pool.h"

#include "core/base/log.h"

namespace pelmora {
namespace {

/// Takes the job by value, so that what it captured is released before it counts as finished.
void run(WorkerPool::Job job) {
  try {
    job();
  } catch (const std::exception& error) {
    log("worker", "job failed: {}", error.what());
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
  wait_until_idle();
}

void WorkerPool::post(Job job) {
  const std::lock_guard lock(mutex_);
  // With as many unfinished jobs as threads, none is free for this one. Queued jobs count too, as
  // each will occupy a thread.
  if (unfinished_ >= threads_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this](std::stop_token stop) { work(std::move(stop)); });
  }
  queue_.push_back(std::move(job));
  ++unfinished_;
  posted_.notify_one();
}

void WorkerPool::wait_until_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return unfinished_ == 0; });
}

void WorkerPool::work(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (posted_.wait(lock, stop, [this] { return !queue_.empty(); })) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run(std::move(job));
    lock.lock();
    // Counted down only after the job has run, so jobs it posted are already counted and the total
    // cannot touch zero in between.
    if (--unfinished_ == 0) idle_.notify_all();
  }
}

}  // namespace pelmora
