/*
 * Binds the pet's command names, and the argument names they read, to methods of two objects. One
 * group needs the Pet and its settings, the other a DesktopPet with windows, so a program without
 * windows can register the first group alone. The handlers of the first group hold the Pet by
 * reference, so it has to outlive the Commands given here.
 */
#include "features/pet/commands.h"

namespace pelmora::pet {

void register_commands(ipc::Commands& commands, Pet& pet) {
  commands.async(
      "desktop_pet_task_titles", {"threadId"},
      [&pet](std::optional<std::string> thread_id) { return pet.task_titles(thread_id); });
  commands.sync("desktop_pet_active_tasks", [&pet] { return pet.active_tasks(); });
  commands.sync("desktop_pet_task_panel_snapshot", [&pet] { return pet.snapshot(); });
  // Writes the setting and leaves the window where it is. The store's own message goes to the log,
  // while the caller gets the fixed text kUpdateFailure.
  commands.sync("save_desktop_pet_position", {"x", "y"},
                [&pet](std::int32_t x, std::int32_t y) -> Result<> {
                  if (auto saved = desktop_pet_save_position(pet.settings(), {x, y}); !saved) {
                    desktop_pet_log("save overlay position", saved.error().message);
                    return fail(std::string(kUpdateFailure));
                  }
                  return {};
                });
}

void register_window_commands(ipc::Commands& commands, DesktopPet& desktop) {
  commands.sync("desktop_pet_status", desktop, &DesktopPet::status);
  commands.async("set_desktop_pet_enabled", {"enabled"}, desktop, &DesktopPet::set_enabled);
  // Answers once the drag is over, which may take the user a while.
  commands.async("start_desktop_pet_dragging", {"source"}, desktop, &DesktopPet::start_dragging);
  commands.sync("set_desktop_pet_dragging", {"dragging", "source"}, desktop,
                &DesktopPet::set_dragging);
  commands.sync("update_desktop_pet_task_panel", {"input"}, desktop,
                &DesktopPet::update_task_panel);
  commands.sync("set_desktop_pet_task_panel_expanded", {"expanded"}, desktop,
                &DesktopPet::set_task_panel_expanded);
  commands.sync("set_desktop_pet_task_panel_overflow_expanded", {"expanded"}, desktop,
                &DesktopPet::set_task_panel_overflow_expanded);
  commands.async("open_desktop_pet_task", {"threadHash", "taskKey"}, desktop,
                 &DesktopPet::open_task);
}

}  // namespace pelmora::pet
