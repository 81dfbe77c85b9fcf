#pragma once

#include <cstdint>

// The socket settings that Asio leaves out, or that differ between systems. A socket that refuses
// them is broken, which its next operation reports.

namespace pelmora::platform {

/// A descriptor or a SOCKET.
using NativeSocket = std::uintptr_t;

/// A child process that inherited a socket would keep its port or connection open after we close.
void keep_from_children(NativeSocket socket);

/// Before binding: connections that an earlier listener left behind do not block the port. A
/// listener that is still there does.
void allow_prompt_rebind(NativeSocket socket);

/// A new socket, or an invalid one (all bits set) with the system's error.
NativeSocket open_socket(int family, int type, int protocol);
/// False when the system reports an error.
bool close_socket(NativeSocket socket);

/// Whether bytes have arrived that a read would return at once. False when the socket cannot say.
bool has_pending_input(NativeSocket socket);

/// While held, a TCP socket sends only full segments, and keeps the rest of what it was given
/// until it is released, which sends it at once; so pieces written one after another share
/// segments. The system sends what is held after 200 ms at the latest. Where the system has no
/// such setting, every piece goes out as it is written.
void hold_partial_segments(NativeSocket socket, bool hold);

}  // namespace pelmora::platform
