#pragma once

#include <sys/types.h>

namespace pelmora::platform::native {

/// Kills the session that `leader` heads and every descendant of its members, also those that
/// went into a session of their own. `leader` is a child that has not been reaped, so its id
/// cannot have passed to another process.
void kill_session_tree(pid_t leader);

}  // namespace pelmora::platform::native
