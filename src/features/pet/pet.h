#pragma once

// The desktop pet's back end: its two settings, the tasks of its panel and its link to Codex's
// threads. The windows are the shell's.

#include <mutex>

#include "core/store/settings_store.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/pet/task_panel.h"

namespace pelmora::pet {

/// "[desktop_pet] <step>: <cause>" on the standard error stream.
void desktop_pet_log(std::string_view step, std::string_view cause);

/// The stored switch: a missing key or anything but a JSON boolean is off.
Result<bool> desktop_pet_read_enabled(SettingsStore& settings);
Result<> desktop_pet_store_enabled(SettingsStore& settings, bool enabled);
/// The overlay's last place, when one is stored and can be read.
std::optional<PetWindowPosition> desktop_pet_read_position(SettingsStore& settings);
Result<> desktop_pet_save_position(SettingsStore& settings, PetWindowPosition position);

/// Thread-safe.
class Pet {
 public:
  Pet(SettingsStore& settings, codex::CodexSessions& sessions)
      : settings_(settings), sessions_(sessions) {}

  SettingsStore& settings() { return settings_; }

  /// Runs `change` on the state under its lock, which it must not leave.
  template <class Change>
  auto with_state(Change change) {
    const std::lock_guard lock(mutex_);
    return change(state_);
  }

  DesktopPetTaskPanelSnapshot snapshot() {
    return with_state([](const PetState& state) { return state.snapshot(); });
  }

  /// The recent threads, or the one of `thread_id`, with their titles.
  std::vector<DesktopPetTaskTitle> task_titles(std::optional<std::string> thread_id) const;
  /// Codex's state database, when Codex has a home.
  std::optional<Path> state_database() const;
  /// The tasks that Codex runs now, oldest start first.
  std::vector<codex::RolloutEvent> active_tasks() const;

 private:
  SettingsStore& settings_;
  codex::CodexSessions& sessions_;
  std::mutex mutex_;
  PetState state_;
};

}  // namespace pelmora::pet
