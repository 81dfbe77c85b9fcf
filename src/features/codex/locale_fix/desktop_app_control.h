#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/platform/environment.h"
#include "core/platform/process.h"

namespace pelmora::codex {

/// What the language fix does with the desktop app. Both calls block.
struct DesktopAppControl {
  std::function<bool()> installed;
  /// Stops the app if it runs, starts it, and returns once it runs.
  std::function<Result<>()> restart;
};

/// The app of the system's app store; on a system without the store it is not installed.
/// `restarted` runs after each restart.
DesktopAppControl store_app_control(std::function<void()> restarted);

/// A program that stands in for the app where there is no store, for trying the fix there: it is
/// always installed, and a restart ends its last run and starts a new one. Thread-safe.
class StandInApp {
 public:
  StandInApp(std::vector<std::string> command, platform::Environment environment);

  DesktopAppControl control();
  Result<> restart();

 private:
  const std::vector<std::string> command_;
  const platform::Environment environment_;
  std::mutex mutex_;
  std::optional<platform::Child> running_;
};

}  // namespace pelmora::codex
