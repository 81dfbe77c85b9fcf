#pragma once

#include <string>
#include <vector>

#include "core/base/result.h"

namespace pelmora::platform {

/// One address of one network interface, as the system lists them.
struct InterfaceAddress {
  /// The interface's name: "eth0" on Linux, the name that Windows shows ("Ethernet 2").
  std::string name;
  /// The IP address in its usual text form, without a zone: "192.0.2.7", "fe80::1".
  std::string address;
  /// The interface can carry traffic now (operationally up).
  bool up = false;
  /// A point-to-point link or a tunnel, as VPNs make them.
  bool point_to_point = false;

  bool operator==(const InterfaceAddress&) const = default;
};

/// Every IPv4 and IPv6 address of every interface, in the system's order. Blocking.
Result<std::vector<InterfaceAddress>> list_interface_addresses();

}  // namespace pelmora::platform
