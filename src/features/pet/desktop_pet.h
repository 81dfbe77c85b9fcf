#pragma once

// The pet on the desktop: switching it on and off, its placement, dragging it, and the task
// panel that follows it.

#include <functional>

#include "features/pet/pet.h"
#include "features/pet/windows.h"

namespace pelmora::pet {

/// Thread-safe. Failures are logged with their step and answered with `kUpdateFailure`.
class DesktopPet {
 public:
  /// `open_thread` opens a Codex thread, by id, in the Codex app.
  DesktopPet(Pet& pet, PetWindows& windows,
             std::function<Result<>(std::string_view thread_id)> open_thread)
      : pet_(pet), windows_(windows), open_thread_(std::move(open_thread)) {}

  /// The last step of start-up: shows the pet when it was left on.
  void restore();

  Result<DesktopPetStatus> status();
  Result<DesktopPetStatus> set_enabled(bool enabled);

  Result<> start_dragging(DragSource source);
  Result<DesktopPetTaskPanelLayout> set_dragging(bool dragging, DragSource source);

  Result<DesktopPetTaskPanelLayout> update_task_panel(DesktopPetTaskPanelInput input);
  Result<DesktopPetTaskPanelLayout> set_task_panel_expanded(bool expanded);
  Result<DesktopPetTaskPanelLayout> set_task_panel_overflow_expanded(bool expanded);

  /// Opens the task's thread in the Codex app, and takes a finished task off the panel.
  Result<> open_task(const std::string& thread_hash, std::optional<std::string> task_key);

  /// The overlay moved; the panel goes with it.
  void follow(PetWindowPosition position);
  /// After the shell hid the overlay in place of closing it: closing the pet switches it off.
  void disable_after_close();

  /// Lays the task panel out for the tasks and the pet's place now: where the window server has
  /// the overlay, or `at` when the pet has just been moved there.
  Result<DesktopPetTaskPanelLayout> sync_task_panel(
      std::optional<PetWindowPosition> at = std::nullopt);
  void hide_task_panel();

 private:
  Result<> ensure_overlay();
  Result<> ensure_task_panel();
  Result<> show_overlay();
  void place_new_overlay();
  Result<DesktopPetTaskPanelLayout> finish_drag(std::uint64_t generation);
  Result<bool> read_enabled();

  Pet& pet_;
  PetWindows& windows_;
  const std::function<Result<>(std::string_view)> open_thread_;
};

}  // namespace pelmora::pet
