#include "core/platform/sockets.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace pelmora::platform {

void keep_from_children(NativeSocket socket) {
  ::fcntl(static_cast<int>(socket), F_SETFD, FD_CLOEXEC);
}

void allow_prompt_rebind(NativeSocket socket) {
  const int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool has_pending_input(NativeSocket socket) {
  int size = 0;
  return ::ioctl(static_cast<int>(socket), FIONREAD, &size) == 0 && size > 0;
}

}  // namespace pelmora::platform
