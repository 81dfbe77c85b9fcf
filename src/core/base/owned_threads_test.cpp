#include "core/base/owned_threads.h"

#include <future>
#include <memory>

#include "support/expect.h"

namespace pelmora {
namespace {

// A piece of work may end what owns it, as a handler that closes its connection does: the thread
// cannot wait for itself, so it goes on alone instead of ending the process.
TEST(OwnedThreads, AThreadThatJoinsThemAllGoesOnAlone) {
  OwnedThreads threads;
  auto went_on = std::make_shared<std::promise<std::size_t>>();
  auto kept = went_on->get_future();
  threads.start([&threads, went_on](std::stop_token) {
    threads.join_all();
    went_on->set_value(threads.kept());
  });
  EXPECT_EQ(kept.get(), 0u);
}

}  // namespace
}  // namespace pelmora
