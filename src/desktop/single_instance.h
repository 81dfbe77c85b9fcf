#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/base/paths.h"
#include "core/base/result.h"

namespace pelmora::desktop {

/// Lets one process at a time run on a data folder. A lock file decides which one, so two
/// launches at the same moment cannot both win; a local socket carries the loser's knock.
class SingleInstance {
 public:
  enum class Role { First, Second };

  explicit SingleInstance(const Path& data_folder);

  /// `First` holds the folder until this object is destroyed. `Second` has told the first.
  Result<Role> claim();

  /// Calls `handler` from the event loop for each later launch.
  void on_second_instance(std::function<void()> handler);

  /// For the time of the shutdown: a new launch then waits, and takes over.
  void stop_answering() { server_.close(); }

 private:
  void listen();
  bool knock() const;
  /// Whether the lock file was left by a run that no longer lives, and is now gone.
  bool remove_abandoned_lock();

  const QString folder_;
  const QString socket_name_;
  QLockFile lock_;
  QLocalServer server_;
  /// The lock file that no one held at the last pass of `claim`, by its inode.
  std::optional<std::uint64_t> unheld_before_;
};

}  // namespace pelmora::desktop
