/*
 * Queues jobs on an object that close() destroys; the mutex keeps post() from using it meanwhile.
 */
#include "desktop/ui_thread.h"

namespace pelmora::desktop {

void UiThread::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (receiver_) QMetaObject::invokeMethod(receiver_.get(), std::move(job), Qt::QueuedConnection);
}

void UiThread::close() {
  std::lock_guard lock(mutex_);
  receiver_.reset();
}

}  // namespace pelmora::desktop
