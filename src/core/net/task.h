#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/base/time.h"

namespace pelmora {

class WorkerPool;

/// A coroutine on an event loop. It starts when it is awaited, so it should take by value
/// whatever its caller may not keep alive. Cancellation is Asio's: the wait in progress ends, and
/// the next `co_await` throws to unwind the coroutine.
template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace pelmora

namespace pelmora::net {

Task<> sleep_for(Duration duration);

namespace detail {
Task<> run_on_pool(WorkerPool& pool, std::move_only_function<void(std::stop_token)> work);
}

/// Runs blocking or long `work` on `pool` while the loop goes on, and gives its result.
///
/// The coroutine always waits until `work` has returned, so `work` may refer to its locals. If
/// `work` takes a `std::stop_token`, cancelling the coroutine requests that stop.
template <class Work>
auto offload(WorkerPool& pool, Work work) {
  auto stoppable = [work = std::move(work)](std::stop_token stop) mutable {
    if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
      return work(std::move(stop));
    } else {
      return work();
    }
  };
  using T = decltype(stoppable({}));
  if constexpr (std::is_void_v<T>) {
    return detail::run_on_pool(pool, std::move(stoppable));
  } else {
    return [](WorkerPool& workers, auto job) -> Task<T> {
      std::optional<T> result;
      co_await detail::run_on_pool(workers,
                                   [&](std::stop_token stop) { result.emplace(job(stop)); });
      co_return std::move(*result);
    }(pool, std::move(stoppable));
  }
}

}  // namespace pelmora::net
