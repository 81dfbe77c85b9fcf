/*
 * Runs real servers on loopback and looks at what their clients see: which worker answers, who is
 * turned away, and what a stop does to handlers that finish or stall. The fixture's handler waits
 * for a byte from its client, so a silent client keeps its connection busy.
 */
#include "core/net/tcp_server.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/base/scope_exit.h"
#include "core/net/testing/raw_client.h"
#include "support/expect.h"

namespace pelmora::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

/// Greets with the worker's index, then waits for one byte and says goodbye.
class TcpServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions options) {
    Listener listener = must(Listener::bind(kLoopback, kAnyPort));
    port_ = listener.port();
    server_.emplace(std::move(options));
    server_->start(std::move(listener), [this](TcpConnection& client) { return greet(client); });
  }

  Task<> greet(TcpConnection& client) {
    const ScopeExit count([this] { ++ended_; });
    // One digit, so the read below waits for exactly one byte.
    std::string text = std::to_string(client.worker());
    co_await asio::async_write(client.socket(), asio::buffer(text), asio::use_awaitable);
    co_await asio::async_read(client.socket(), asio::buffer(text), asio::use_awaitable);
    text = "bye";
    co_await asio::async_write(client.socket(), asio::buffer(text), asio::use_awaitable);
  }

  std::uint16_t port_ = 0;
  // Atomic, as handlers end on several workers' threads.
  std::atomic<int> ended_ = 0;
  // Last, so that the server ends its handlers while `ended_` still exists.
  std::optional<TcpServer> server_;
};

TEST(Listener, QueuesClientsAndTellsATakenPort) {
  const Listener first = must(Listener::bind(kLoopback, kAnyPort));
  // Nobody accepts here; the system completes the connection from the listen queue.
  EXPECT_TRUE(RawClient::can_connect(first.port()));

  const auto second = Listener::bind(kLoopback, first.port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, std::errc::address_in_use);
  EXPECT_FALSE(Listener::bind("localhost", kAnyPort));
}

/// How many threads of this process carry the name, as the system keeps it.
int threads_named(std::string_view name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name;
  }
  return count;
}

TEST_F(TcpServerTest, NamesEachOfItsThreadsAfterTheService) {
  // Linux keeps only 15 characters of a thread's name, so this one shows up as "appserver-origi".
  start({.name = "appserver-origin-proxy", .workers = 2});
  // Each thread names itself as it begins.
  for (int tries = 0; tries < 100 && threads_named("appserver-origi") < 2; ++tries) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(threads_named("appserver-origi"), 2);
}

TEST_F(TcpServerTest, SpreadsConnectionsAndClosesThoseBeyondTheLimit) {
  start({.name = "test", .workers = 2, .max_connections = 2});
  RawClient first(port_);
  RawClient second(port_);
  EXPECT_EQ(first.read(1) + second.read(1), "01");
  EXPECT_EQ(RawClient(port_).read_to_end(), "");

  first.close();
  // There is room only once the server has noticed the close, hence the tries. Refused clients do
  // not advance the turn, which went 0, 1 and back to 0, so worker 0 serves the next.
  EXPECT_TRUE(eventually([&] { return RawClient(port_).read(1) == "0"; }));
}

TEST_F(TcpServerTest, AShorterDeadlineOvertakesADrainAndThePortIsFreeAtOnce) {
  start({.name = "test", .workers = 2});
  RawClient finishing(port_);
  RawClient stalling(port_);
  ASSERT_EQ(finishing.read(1) + stalling.read(1), "01");

  auto patient = std::async(std::launch::async, [&] { server_->stop(1h); });
  // A successful bind shows that the first stop has closed the acceptor.
  ASSERT_TRUE(eventually([&] { return Listener::bind(kLoopback, port_).has_value(); }));
  finishing.send("x");
  EXPECT_EQ(finishing.read_to_end(), "bye");

  // The stalling client never sends its byte, so it is cut off. That also lets the patient stop
  // return long before its hour.
  EXPECT_FALSE(server_->stop(10ms));
  EXPECT_EQ(ended_, 2);
  EXPECT_EQ(stalling.read_to_end(), "");
}

}  // namespace
}  // namespace pelmora::net
