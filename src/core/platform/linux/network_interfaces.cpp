/*
 * Walks the system's linked list of interface addresses and turns the IPv4 and IPv6 ones into text
 * with their flags. An interface with several addresses appears once for each.
 */
#include "core/platform/network_interfaces.h"

#include <memory>
#include <system_error>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace pelmora::platform {

Result<std::vector<InterfaceAddress>> list_interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(std::error_code(errno, std::system_category()));
  // Frees the whole list on return, so entries must not be used after that.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);

  std::vector<InterfaceAddress> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface can be listed without an address.
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (family == AF_INET) {
      bytes = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    } else if (family == AF_INET6) {
      bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
    } else {
      continue;
    }
    if (::inet_ntop(family, bytes, text, sizeof text) == nullptr) continue;
    // Up needs both flags: an enabled interface whose cable is unplugged has IFF_UP but not
    // IFF_RUNNING.
    found.push_back(
        {.name = entry->ifa_name != nullptr ? entry->ifa_name : "",
         .address = text,
         .up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0,
         .point_to_point = (entry->ifa_flags & IFF_POINTOPOINT) != 0});
  }
  return found;
}

}  // namespace pelmora::platform
