#include "core/platform/keep_awake.h"

namespace pelmora::platform {

Result<> KeepAwake::set(Request request) {
  std::lock_guard lock(mutex_);
  if (request == request_) return {};
  if (request == Request{}) {
    hold_.reset();
  } else {
    auto next = start_hold(request);
    if (!next) return std::unexpected(next.error());
    hold_ = std::move(*next);
  }
  request_ = request;
  return {};
}

}  // namespace pelmora::platform
