/*
 * Checks that offloaded work hands back its outcome, and that its coroutine neither resumes nor
 * unwinds before the work has returned, even when it is cancelled or its loop is destroyed.
 */
#include "core/net/task.h"

#include <latch>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/base/clock.h"
#include "core/base/scope_exit.h"
#include "core/base/worker_pool.h"
#include "core/net/event_loop.h"
#include "support/expect.h"

namespace pelmora::net {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

TEST(Offload, PassesOnResultsAndExceptions) {
  WorkerPool pool(1);
  EventLoop loop("test");
  EXPECT_EQ(*loop.run(offload(pool, [] { return std::make_unique<int>(7); })), 7);
  EXPECT_THROW(loop.run(offload(pool, [] { throw std::range_error("x"); })), std::range_error);
}

TEST(Offload, StopsTheWorkOfACancelledCoroutineAndWaitsForIt) {
  WorkerPool pool(1);
  EventLoop loop("test");
  bool returned = false;
  // The sleep wins after a millisecond and cancels the offload, which requests the stop; `run`
  // must not return before the work has.
  loop.run(offload(pool,
                   [&](std::stop_token stop) {
                     SystemClock().sleep_for(1h, stop);
                     returned = true;
                   }) ||
           sleep_for(1ms));
  EXPECT_TRUE(returned);
}

TEST(Offload, KeepsTheCoroutineAliveForItsWorkWhenTheLoopIsDestroyed) {
  WorkerPool pool(1);
  std::latch working(1);
  std::vector<std::string> steps;
  const auto task = [&]() -> Task<> {
    const ScopeExit unwound([&] { steps.emplace_back("unwound"); });
    co_await offload(pool, [&](std::stop_token stop) {
      working.count_down();
      SystemClock().sleep_for(1h, stop);
      steps.emplace_back("returned");
    });
    // Not reached: destroying the loop drops the posted handler unrun, so the coroutine is unwound
    // instead.
    steps.emplace_back("resumed");
  };
  {
    EventLoop loop("test");
    loop.spawn(task());
    // The loop must not go before the work has begun, or there would be nothing to wait for.
    working.wait();
  }
  EXPECT_THAT(steps, testing::ElementsAre("returned", "unwound"));
}

}  // namespace
}  // namespace pelmora::net
