#include "core/platform/socket_failure.h"

#include <winsock2.h>

namespace pelmora::platform {

SocketFailure socket_failure_of(long number) {
  switch (number) {
    case WSAECONNREFUSED: return SocketFailure::Refused;
    case WSAECONNRESET: return SocketFailure::Reset;
    case WSAECONNABORTED: return SocketFailure::Aborted;
    case WSAEHOSTUNREACH: return SocketFailure::HostUnreachable;
    case WSAENETUNREACH: return SocketFailure::NetworkUnreachable;
    case WSAETIMEDOUT: return SocketFailure::TimedOut;
    default: return SocketFailure::None;
  }
}

}  // namespace pelmora::platform
