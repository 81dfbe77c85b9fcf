#pragma once

#include <set>

#include <sys/types.h>

namespace pelmora::platform::native {

/// Kills the session that `leader` heads and every descendant of its members, also those that
/// went into a session of their own. `leader` is a child that has not been reaped, so its id
/// cannot have passed to another process.
void kill_session_tree(pid_t leader);

/// `root` and every process below it that is alive now.
std::set<pid_t> process_tree(pid_t root);

}  // namespace pelmora::platform::native
