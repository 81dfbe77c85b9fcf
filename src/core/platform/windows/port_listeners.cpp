#include "core/platform/port_listeners.h"

#include <winsock2.h>

#include <windows.h>

#include <set>
#include <vector>

#include <iphlpapi.h>
#include <tlhelp32.h>

#include "core/platform/windows/win32.h"

namespace pelmora::platform {
namespace {

/// The processes that listen on `port` in the table of one address family.
template <class Table>
void collect_owners(ULONG family, std::uint16_t port, std::set<DWORD>& owners) {
  std::vector<unsigned char> buffer(16 * 1024);
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  // The table can grow between the two calls, so the size is asked for again.
  for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    status =
        ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (status == ERROR_INSUFFICIENT_BUFFER) buffer.resize(size);
  }
  if (status != NO_ERROR) return;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (::ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) {
      owners.insert(table->table[i].dwOwningPid);
    }
  }
}

std::set<DWORD> process_tree(DWORD root) {
  std::set<DWORD> tree = {root};
  native::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return tree;
  std::vector<PROCESSENTRY32W> entries;
  PROCESSENTRY32W entry{.dwSize = sizeof(PROCESSENTRY32W)};
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    entries.push_back(entry);
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& process : entries) {
      if (process.th32ProcessID != root && tree.contains(process.th32ParentProcessID) &&
          tree.insert(process.th32ProcessID).second) {
        grew = true;
      }
    }
  }
  return tree;
}

}  // namespace

PortListener loopback_listener_of(std::uint16_t port, std::uint32_t process) {
  std::set<DWORD> owners;
  collect_owners<MIB_TCPTABLE_OWNER_PID>(AF_INET, port, owners);
  collect_owners<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, port, owners);
  if (owners.empty()) return PortListener::Nobody;
  for (const DWORD member : process_tree(process)) {
    if (owners.contains(member)) return PortListener::ProcessTree;
  }
  return PortListener::Other;
}

}  // namespace pelmora::platform
