#include "core/platform/network_interfaces.h"

#include <winsock2.h>

#include <windows.h>

#include <vector>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include "core/platform/windows/win32.h"

namespace pelmora::platform {

Result<std::vector<InterfaceAddress>> list_interface_addresses() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list can grow between the two calls, so the size is asked for again.
  std::vector<unsigned char> buffer(16 * 1024);
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ULONG size = static_cast<ULONG>(buffer.size());
    status = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (status == ERROR_BUFFER_OVERFLOW) buffer.resize(size);
  }
  std::vector<InterfaceAddress> found;
  if (status == ERROR_NO_DATA) return found;
  if (status != NO_ERROR) return native::fail_win32(status);

  for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next) {
    const std::string name =
        adapter->FriendlyName != nullptr ? native::narrow(adapter->FriendlyName) : "";
    const bool up = adapter->OperStatus == IfOperStatusUp;
    const bool point_to_point = adapter->IfType == IF_TYPE_PPP || adapter->IfType == IF_TYPE_TUNNEL;
    for (const auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const SOCKADDR* socket_address = unicast->Address.lpSockaddr;
      if (socket_address == nullptr) continue;
      char text[INET6_ADDRSTRLEN] = {};
      const void* bytes = nullptr;
      if (socket_address->sa_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(socket_address)->sin_addr;
      } else if (socket_address->sa_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(socket_address)->sin6_addr;
      } else {
        continue;
      }
      if (::inet_ntop(socket_address->sa_family, bytes, text, sizeof text) == nullptr) continue;
      found.push_back({.name = name, .address = text, .up = up, .point_to_point = point_to_point});
    }
  }
  return found;
}

}  // namespace pelmora::platform
