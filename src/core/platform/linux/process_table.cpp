#include "core/platform/linux/process_table.h"

#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <ctime>
#include <set>
#include <sstream>

#include <unistd.h>

#include "core/platform/files.h"
#include "core/platform/process.h"

namespace pelmora::platform {
namespace {

struct ProcessEntry {
  pid_t id = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  /// Clock ticks from the system's start to the process's.
  unsigned long long started = 0;
};

/// Reads "id (name) state parent group session …", where the name may hold any character.
std::optional<ProcessEntry> read_entry(pid_t id) {
  auto file = File::open("/proc/" + std::to_string(id) + "/stat");
  if (!file) return std::nullopt;
  std::array<char, 512> buffer;
  const std::string_view text(buffer.data(), file->read(buffer).value_or(0));

  ProcessEntry entry{.id = id};
  std::istringstream fields(std::string(text.substr(text.rfind(')') + 1)));
  if (!(fields >> entry.state >> entry.parent >> entry.group >> entry.session)) return std::nullopt;
  // Fields 7 to 21, then the start time, the 22nd.
  std::string skipped;
  for (int field = 7; field <= 21 && fields >> skipped;) ++field;
  if (!(fields >> entry.started)) entry.started = 0;
  return entry;
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator item("/proc", error), end; item != end;
       item.increment(error)) {
    const std::string name = item->path().filename();
    pid_t id = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), id).ec != std::errc()) continue;
    if (const auto entry = read_entry(id)) entries.push_back(*entry);
  }
  return entries;
}

}  // namespace

void native::kill_session_tree(pid_t leader) {
  // Freeze first: a frozen process starts no more children, and those it has keep their parent.
  std::set<pid_t> tree = {leader};
  ::kill(-leader, SIGSTOP);
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : list_processes()) {
      const bool belongs = tree.contains(entry.parent) || tree.contains(entry.session);
      if (belongs && tree.insert(entry.id).second) {
        ::kill(entry.id, SIGSTOP);
        grew = true;
      }
    }
  }
  ::kill(-leader, SIGKILL);
  for (const pid_t id : tree) ::kill(id, SIGKILL);
}

std::set<pid_t> native::process_tree(pid_t root) {
  std::set<pid_t> tree = {root};
  const auto entries = list_processes();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : entries) {
      if (tree.contains(entry.parent) && tree.insert(entry.id).second) grew = true;
    }
  }
  return tree;
}

std::uint32_t current_process_id() {
  return ::getpid();
}

bool is_process_running(std::uint32_t id) {
  constexpr std::string_view kEndedStates = "ZX";
  const auto entry = read_entry(static_cast<pid_t>(id));
  return entry && !kEndedStates.contains(entry->state);
}

bool is_process_running_since(std::uint32_t id, std::chrono::system_clock::time_point time) {
  constexpr std::string_view kEndedStates = "ZX";
  const auto entry = read_entry(static_cast<pid_t>(id));
  if (!entry || kEndedStates.contains(entry->state)) return false;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  timespec since_boot{};
  if (entry->started == 0 || ticks <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
    return true;
  }
  // The start is counted from the system's start; it is placed on the wall clock as now less the
  // time since, so that a clock set since moves both alike.
  using namespace std::chrono;
  const auto up = seconds(since_boot.tv_sec) + nanoseconds(since_boot.tv_nsec);
  const auto started_up = duration_cast<nanoseconds>(
      duration<double>(static_cast<double>(entry->started) / static_cast<double>(ticks)));
  const auto started = system_clock::now() - duration_cast<system_clock::duration>(up - started_up);
  // A tick's rounding and the reading's own time.
  constexpr auto kSlack = 2s;
  return started <= time + kSlack;
}

}  // namespace pelmora::platform
