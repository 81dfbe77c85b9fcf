#include "core/platform/sockets.h"

#include <winsock2.h>

#include <windows.h>

namespace pelmora::platform {

void keep_from_children(NativeSocket socket) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// The default is what we want here. SO_REUSEADDR would let us bind a port that is in use, and
// SO_EXCLUSIVEADDRUSE would keep it blocked until the last old connection has faded.
void allow_prompt_rebind(NativeSocket) {}

NativeSocket open_socket(int family, int type, int protocol) {
  return static_cast<NativeSocket>(::socket(family, type, protocol));
}

bool close_socket(NativeSocket socket) {
  return ::closesocket(static_cast<SOCKET>(socket)) == 0;
}

bool has_pending_input(NativeSocket socket) {
  u_long size = 0;
  return ::ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &size) == 0 && size > 0;
}

// Windows has no such setting.
void hold_partial_segments(NativeSocket, bool) {}

}  // namespace pelmora::platform
