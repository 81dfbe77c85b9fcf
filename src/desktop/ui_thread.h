#pragma once

#include <QObject>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

#include "core/base/result.h"

namespace pelmora::desktop {

/// The way from any thread to the one that owns the windows. Create it on that thread.
/// Thread-safe.
class UiThread {
 public:
  /// Runs `job` from the event loop, after all that were posted before it.
  void post(std::function<void()> job);

  /// Like `post`, but waits for the job's answer. Never call it on the UI thread itself.
  template <class Job, class Answer = std::invoke_result_t<Job>>
  Result<Answer> call(Job job) {
    auto task = std::make_shared<std::packaged_task<Answer()>>(std::move(job));
    std::future<Answer> answer = task->get_future();
    post([task = std::move(task)] { (*task)(); });
    try {
      if constexpr (std::is_void_v<Answer>) {
        answer.get();
        return {};
      } else {
        return answer.get();
      }
    } catch (const std::future_error&) {
      return fail("应用正在退出");
    }
  }

  /// For when the event loop has ended: drops the waiting jobs and all later ones, so that no
  /// command waits for the thread that is about to wait for it.
  void close();

 private:
  std::mutex mutex_;
  /// Qt discards the jobs that were posted to an object along with it.
  std::unique_ptr<QObject> receiver_ = std::make_unique<QObject>();
};

}  // namespace pelmora::desktop
