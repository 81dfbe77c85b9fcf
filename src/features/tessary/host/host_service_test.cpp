#include "features/tessary/host/host_service.h"

#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "core/ipc/commands.h"
#include "features/tessary/runtime/testing/runtime_fixture.h"
#include "support/expect.h"

namespace pelmora::tessary::host {
namespace {

class HostServiceTest : public ::testing::Test, public runtime::RuntimeFixture {
 protected:
  std::unique_ptr<HostService> make_service() {
    return std::make_unique<HostService>(
        HostServiceOptions{.store = *store,
                           .sessions = *sessions,
                           .runners = *runners,
                           .commands = commands,
                           .events = events,
                           .network = {},
                           .client_identity = {},
                           .session = {},
                           .now_ms = [] { return std::int64_t{0}; }});
  }

  HostStartInput input() const {
    return {.desktop_device_id = "desk", .projects = {{"p1", "project", to_utf8(project)}}};
  }

  ipc::Commands commands;
};

TEST_F(HostServiceTest, TwoStartsAtOnceGiveTheOneRunningHost) {
  // As from two windows, or a quick double click.
  for (int round = 0; round < 3; ++round) {
    const auto service = make_service();
    std::latch ready(2);
    const auto start = [&] {
      ready.arrive_and_wait();
      return service->start(input());
    };
    auto first = std::async(std::launch::async, start);
    auto second = std::async(std::launch::async, start);
    const HostStarted one = must(first.get());
    const HostStarted other = must(second.get());
    EXPECT_EQ(one.runtime_id, other.runtime_id);
    EXPECT_EQ(must(service->start(input())).runtime_id, one.runtime_id);
    EXPECT_TRUE(service->running());

    // Stopped, the next start is a new host.
    service->stop();
    EXPECT_FALSE(service->running());
    EXPECT_NE(must(service->start(input())).runtime_id, one.runtime_id);
  }
}

}  // namespace
}  // namespace pelmora::tessary::host
