#pragma once

#include <optional>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/environment.h"

namespace pelmora::platform {

/// Where the user's files and ours lie. None of the folders need exist yet.
struct Folders {
  Path home;
  Path documents;
  Path temp;
  /// Where programs keep their settings: Roaming AppData, or XDG_CONFIG_HOME.
  Path user_config;
  /// Where programs keep what belongs to this machine: Local AppData, or XDG_DATA_HOME.
  Path user_local_data;

  /// Our state files.
  Path data;
  /// Our files that must not roam to another machine.
  Path local_data;
  Path cache;
  Path logs;
};

/// The folders of the application `identifier`: Windows' known folders, or the XDG folders that
/// `environment` names.
Result<Folders> locate_folders(const Environment& environment, std::string_view identifier);

/// The user's home folder, when one is known.
std::optional<Path> home_folder(const Environment& environment);

/// The file of the running program.
Result<Path> executable_path();

}  // namespace pelmora::platform
