/*
 * Keeps the pet's switch and position in the settings store and answers its questions about Codex
 * through the shared sessions object. A failed read of the switch reaches the caller as an error,
 * while a failed read of the position just counts as no position. The task queries hold no copy of
 * their own and do not take the state's lock.
 */
#include "features/pet/pet.h"

#include <cstdio>

#include <fmt/core.h>

#include "core/json/json.h"

namespace pelmora::pet {

void desktop_pet_log(std::string_view step, std::string_view cause) {
  fmt::print(stderr, "[desktop_pet] {}: {}\n", step, cause);
}

Result<bool> desktop_pet_read_enabled(SettingsStore& settings) {
  const auto value = TRY(settings.get(kEnabledKey));
  // Comparing with true, rather than testing the result, keeps a stored false from counting as on.
  return value && value->as_bool() == true;
}

Result<> desktop_pet_store_enabled(SettingsStore& settings, bool enabled) {
  return settings.put(kEnabledKey, json::Value(enabled));
}

std::optional<PetWindowPosition> desktop_pet_read_position(SettingsStore& settings) {
  const auto value = settings.get(kPositionKey);
  // The first test catches a failed read, the second a missing key.
  if (!value || !*value) return std::nullopt;
  return to_optional(json::from_value<PetWindowPosition>(**value));
}

Result<> desktop_pet_save_position(SettingsStore& settings, PetWindowPosition position) {
  return settings.put(kPositionKey, json::to_value(position));
}

std::vector<DesktopPetTaskTitle> Pet::task_titles(std::optional<std::string> thread_id) const {
  const auto home = sessions_.codex_home();
  const auto database = sessions_.state_database();
  // Titles need both the home, for the project roots, and the database, for the threads; without
  // either the list is empty.
  if (!home || !database) return {};
  const auto roots = codex::codex_read_local_project_roots(*home / ".codex-global-state.json");
  return desktop_pet_list_codex_threads(*database, roots, thread_id);
}

std::optional<Path> Pet::state_database() const {
  return sessions_.state_database();
}

std::vector<codex::RolloutEvent> Pet::active_tasks() const {
  return sessions_.watcher().running_tasks();
}

}  // namespace pelmora::pet
