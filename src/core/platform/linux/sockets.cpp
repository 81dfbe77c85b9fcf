#include "core/platform/sockets.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace pelmora::platform {

void keep_from_children(NativeSocket socket) {
  ::fcntl(static_cast<int>(socket), F_SETFD, FD_CLOEXEC);
}

void allow_prompt_rebind(NativeSocket socket) {
  const int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace pelmora::platform
