#pragma once

// The Codex home that real turns of the pinned Codex left (testdata/make.ts makes it again),
// copied into a test's own folder, with the paths inside it pointing there.

#include <string>

#include "core/base/paths.h"
#include "support/temp_dir.h"

namespace pelmora::codex {

class CodexHomeFixture {
 public:
  CodexHomeFixture();

  const Path& root() const { return dir_.path(); }
  /// The Codex home.
  Path home() const { return dir_ / ".codex"; }
  /// The folder that the turns ran in; it holds the picture "chart.png".
  Path project() const { return dir_ / "project"; }
  Path state_database() const { return home() / "state_5.sqlite"; }

  /// The thread of two turns, the archived one and the hidden one of `codex exec`.
  const std::string& visible_thread() const { return visible_; }
  const std::string& archived_thread() const { return archived_; }
  const std::string& exec_thread() const { return exec_; }
  Path rollout_of(const std::string& thread_id) const;

 private:
  TempDir dir_;
  std::string visible_;
  std::string archived_;
  std::string exec_;
};

}  // namespace pelmora::codex
