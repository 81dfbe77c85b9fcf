/*
 * Tells whether a process tree, someone else or nobody listens on a TCP port, by matching socket
 * inodes found in two places under /proc. The kernel's tables give the inodes that listen on the
 * port, and the open descriptors of the tree's processes are then searched for one of them. Only
 * the port is compared, so a socket bound to all addresses counts too.
 */
#include "core/platform/port_listeners.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "core/platform/files.h"
#include "core/platform/linux/process_table.h"

namespace pelmora::platform {
namespace {

constexpr std::string_view kListenState = "0A";

/// The socket inodes listening on `port` in one of the kernel's tables ("sl local rem st … inode").
void collect_listeners(const char* table, std::uint16_t port, std::set<std::string>& inodes) {
  // A table that cannot be opened adds nothing, as where the kernel has no IPv6.
  auto file = File::open(table);
  if (!file) return;
  std::string text;
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const std::size_t got = file->read(buffer).value_or(0);
    if (got == 0) break;
    text.append(buffer.data(), got);
  }
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    // The port is hexadecimal after the last colon: "0100007F:1F90" gives 1F90, which is 8080.
    const std::size_t colon = local.rfind(':');
    unsigned int local_port = 0;
    if (colon == std::string::npos || state != kListenState ||
        std::from_chars(local.data() + colon + 1, local.data() + local.size(), local_port, 16).ec !=
            std::errc() ||
        local_port != port) {
      continue;
    }
    inodes.insert(inode);
  }
}

// False also where the descriptors cannot be listed, as for a process that has ended or belongs to
// another user.
bool holds_socket(pid_t process, const std::set<std::string>& inodes) {
  std::error_code error;
  for (std::filesystem::directory_iterator item("/proc/" + std::to_string(process) + "/fd", error),
       end;
       item != end; item.increment(error)) {
    const std::string target = std::filesystem::read_symlink(item->path(), error).native();
    // "socket:[12345]" has 14 characters: 8 stand before the number and 1 after it, which leaves
    // 5.
    if (target.starts_with("socket:[") && target.ends_with(']') &&
        inodes.contains(target.substr(8, target.size() - 9))) {
      return true;
    }
  }
  return false;
}

}  // namespace

PortListener loopback_listener_of(std::uint16_t port, std::uint32_t process) {
  std::set<std::string> inodes;
  collect_listeners("/proc/net/tcp", port, inodes);
  // A socket bound to the IPv6 wildcard can take IPv4 connections too, and is listed only here.
  collect_listeners("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return PortListener::Nobody;
  for (const pid_t member : native::process_tree(static_cast<pid_t>(process))) {
    if (holds_socket(member, inodes)) return PortListener::ProcessTree;
  }
  return PortListener::Other;
}

}  // namespace pelmora::platform
