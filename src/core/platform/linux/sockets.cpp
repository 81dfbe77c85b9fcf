/*
 * Thin wrappers that cast the portable socket handle to the int descriptor that Linux calls take.
 * The functions that set options drop the call's result, so a failure there goes unheard.
 */
#include "core/platform/sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmora::platform {

void keep_from_children(NativeSocket socket) {
  ::fcntl(static_cast<int>(socket), F_SETFD, FD_CLOEXEC);
}

void allow_prompt_rebind(NativeSocket socket) {
  const int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

NativeSocket open_socket(int family, int type, int protocol) {
  return static_cast<NativeSocket>(::socket(family, type, protocol));
}

bool close_socket(NativeSocket socket) {
  return ::close(static_cast<int>(socket)) == 0;
}

// At end of stream nothing is left to count, so a closed connection gives false, as a failed query
// does.
bool has_pending_input(NativeSocket socket) {
  int size = 0;
  return ::ioctl(static_cast<int>(socket), FIONREAD, &size) == 0 && size > 0;
}

// Releasing the hold sends a waiting partial segment at once.
void hold_partial_segments(NativeSocket socket, bool hold) {
  const int on = hold ? 1 : 0;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

}  // namespace pelmora::platform
