#pragma once

#include <string>

#include "core/platform/environment.h"
#include "support/temp_dir.h"

namespace pelmora::codex {

/// A VS Code installation in a temporary folder whose executable is Node and whose command-line
/// script acts as VS Code's does for the bridge: it lists and installs extensions (unpacking the
/// package with unzip) and, for a new window, starts `windows` processes that each run the
/// installed extension's queue drain once, as racing windows would.
class FakeVsCode {
 public:
  struct Options {
    int windows = 1;
    bool trusted = true;
    /// How long an installation takes.
    int install_delay_ms = 0;
    /// When set, the windows answer every request as started, with this text as the version.
    std::string result_version = {};
  };

  explicit FakeVsCode(Options options);

  const Path& executable() const { return executable_; }
  /// The user's home, which holds the launch queue.
  Path home() const { return folder_ / "home"; }
  /// The variables for VS Code's command: HOME is the fake home.
  platform::Environment environment() const;
  /// Whether an installation has begun, in this command or an earlier one.
  bool installing() const;
  /// How many windows opened a terminal, and in which folder the last one did.
  int launches() const;
  /// Opens one window on `folder` and waits until its drain is done.
  void open_window(const Path& folder) const;
  std::string last_launch_folder() const;
  /// What the windows wrote to their output channel.
  std::string window_log() const;

 private:
  TempDir folder_;
  Path executable_;
  Options options_;
};

}  // namespace pelmora::codex
