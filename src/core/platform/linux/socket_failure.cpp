/*
 * Sorts the errno of a failed socket call into the portable SocketFailure kinds; a number without
 * a kind of its own, zero included, gives None.
 */
#include "core/platform/socket_failure.h"

#include <cerrno>

namespace pelmora::platform {

SocketFailure socket_failure_of(long number) {
  switch (number) {
    case ECONNREFUSED: return SocketFailure::Refused;
    case ECONNRESET:
    // Writing to a connection that is already shut down gives EPIPE.
    case EPIPE: return SocketFailure::Reset;
    case ECONNABORTED: return SocketFailure::Aborted;
    case EHOSTUNREACH: return SocketFailure::HostUnreachable;
    case ENETUNREACH: return SocketFailure::NetworkUnreachable;
    case ETIMEDOUT: return SocketFailure::TimedOut;
    default: return SocketFailure::None;
  }
}

}  // namespace pelmora::platform
