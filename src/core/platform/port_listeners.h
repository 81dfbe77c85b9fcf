#pragma once

#include <cstdint>

namespace pelmora::platform {

/// Who accepts TCP connections on a port of the loopback interface.
enum class PortListener {
  Nobody,
  /// The given process or one of its descendants.
  ProcessTree,
  /// Some other program, or one that the system would not name.
  Other,
};

/// Tells a child's own listener from a stranger that took the port first: a connection to the port
/// reaches whoever listens there. Blocking; it reads the system's tables.
PortListener loopback_listener_of(std::uint16_t port, std::uint32_t process);

}  // namespace pelmora::platform
