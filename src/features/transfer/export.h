#pragma once

// One local Codex thread as a sealed chat package, ready for a send session.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/chatpack/records.h"
#include "features/transfer/lan_session.h"
#include "features/transfer/snapshot.h"

namespace pelmora::transfer {

inline constexpr std::string_view kPackageExtension = ".pelmora-chatpack";
inline constexpr std::uint64_t kMaxSessionBytes = std::uint64_t{8} << 30;

struct ExportSettings {
  /// Holds the transfer registry.
  Path data_folder;
  Path codex_home;
  /// Where the finished packages go; each chat's payload is built in a folder of its own beside.
  Path staging;
  /// Where each chat's payload folder is made, and removed once the package is sealed: the
  /// system's temporary folder, where Codex also leaves the pictures pasted into a chat.
  Path work_parent;
  std::string password;
  int seal_log_n = 18;
  const Clock& clock;
  /// Called between writing the payload and checking the rollout again, for tests.
  std::function<void()> before_recheck;
};

/// The whole history of a thread, with its media as blobs, as a snapshot of it takes it.
/// `temp_folder` is the system's temporary folder, where Codex leaves the pictures pasted into a
/// chat.
codex::RolloutHistory read_thread_history(const Path& codex_home, const ThreadRow& thread,
                                          const Path& temp_folder);

/// "p07-…": the id under which the `position`th package (counted from 1) is offered.
std::string lan_package_id(std::size_t position);

/// Snapshots the thread, writes and seals its package as "<package id>.pelmora-chatpack" in the
/// staging folder and records what was sent in the registry. The entry's size and digest are of
/// the file as written. `account_id` only enters the storage estimate.
Result<LanPackageEntry> export_thread_package(const ExportSettings& settings,
                                              std::string_view package_id,
                                              std::string_view thread_id,
                                              std::string_view account_id);

/// What importing the conversation is likely to store on the phone, in whole 4096-byte blocks.
std::uint64_t estimate_stored_bytes(const chatpack::PortableConversation& conversation,
                                    std::uint64_t package_bytes, std::size_t account_id_length);

/// Renames `temporary` onto `final_path`, replacing a file that is there.
Result<> publish_package_file(const Path& temporary, const Path& final_path);

}  // namespace pelmora::transfer
