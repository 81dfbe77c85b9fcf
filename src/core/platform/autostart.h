#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/platform/folders.h"

namespace pelmora::platform {

/// The one argument of a program that was started by its entry.
inline constexpr std::string_view kAutostartArgument = "--autostart";

/// What starts a program when the user logs on: a value of the Run key, or an XDG autostart file.
class AutostartEntry {
 public:
  /// `identifier` tells this entry from all others; `name` is what the user sees.
  AutostartEntry(const Folders& folders, std::string identifier, std::string name)
      : user_config_(folders.user_config),
        identifier_(std::move(identifier)),
        name_(std::move(name)) {}

  /// False also when the user has switched the entry off in the system's settings.
  Result<bool> is_enabled() const;
  Result<> enable(const std::filesystem::path& program) const;
  /// No failure when there is no entry.
  Result<> disable() const;

 private:
  std::filesystem::path user_config_;
  std::string identifier_;
  std::string name_;
};

}  // namespace pelmora::platform
