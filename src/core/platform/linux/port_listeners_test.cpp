/*
 * Asks about one real listening socket from four sides: as its owner, as the owner's parent, as a
 * child that does not hold it, and after it has closed. The socket must stay open until the last
 * of these.
 */
#include "core/platform/port_listeners.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/platform/process.h"
#include "support/expect.h"

namespace pelmora::platform {
namespace {

/// A socket of this process listening on 127.0.0.1 at a port that the system picks.
class OwnListener {
 public:
  OwnListener() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof(address);
    // The checks do not stop a constructor, so a failure here shows up again in the test's own
    // answers.
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(socket_, 1), 0);
    EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~OwnListener() { close(); }
  // May be called twice, as by the test and then the destructor. The port number stays readable
  // afterwards.
  void close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  int socket_;
  std::uint16_t port_ = 0;
};

TEST(LoopbackListenerOf, TellsAProcessTreesOwnListenerFromAStrangersAndFromNone) {
  OwnListener listener;
  const std::uint32_t self = current_process_id();
  EXPECT_EQ(loopback_listener_of(listener.port(), self), PortListener::ProcessTree);
  // This process is a descendant of its parent.
  EXPECT_EQ(loopback_listener_of(listener.port(), static_cast<std::uint32_t>(::getppid())),
            PortListener::ProcessTree);
  // The listener has no close-on-exec flag, so `Other` also depends on the start closing inherited
  // descriptors in the child.
  Child sleeper = must(Child::start(
      {.program = "sleep", .arguments = {"30"}, .environment = Environment::current()}));
  EXPECT_EQ(loopback_listener_of(listener.port(), sleeper.id()), PortListener::Other);
  sleeper.kill_tree();
  listener.close();
  EXPECT_EQ(loopback_listener_of(listener.port(), self), PortListener::Nobody);
}

}  // namespace
}  // namespace pelmora::platform
