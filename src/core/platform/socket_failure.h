#pragma once

// What the system's error number of a failed socket operation says about the way to the peer.

namespace pelmora::platform {

/// The ends that a connection meets on the way, or after it was made. None for any other error.
enum class SocketFailure {
  None,
  Refused,
  Reset,  ///< A send into a connection that the peer has reset included.
  Aborted,
  HostUnreachable,
  NetworkUnreachable,
  TimedOut,
};

/// `number` is an errno value on Linux and a Windows Sockets error on Windows.
SocketFailure socket_failure_of(long number);

}  // namespace pelmora::platform
