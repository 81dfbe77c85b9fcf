/*
 * Defines the values that cross between the pet's pages and the back end, along with the names of
 * its windows, events and settings. Each struct with a `json` member lists its fields there under
 * their JSON names, and the enums get their spellings from `json_form`. A submitted list comes in
 * as the input record, is bounded and stored by PetState, and goes out again as the snapshot. The
 * names in quotes are the contract: renaming a C++ member leaves the JSON alone, renaming a string
 * changes it.
 */
#pragma once

// What the pet's two pages and the back end say to each other.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace pelmora::pet {

using json::field;
using json::record;

/// The user-facing failure of every update of the pet; the cause goes to the log.
inline constexpr std::string_view kUpdateFailure = "无法更新桌面宠物，请稍后重试。";
inline constexpr std::string_view kOpenTaskFailure = "无法打开对应的本机会话，请稍后重试。";
// Takes the place of an empty project name in normalise_item, so tasks without a project share one
// group in the panel.
inline constexpr std::string_view kOtherTasks = "其他任务";

inline constexpr std::string_view kOverlayWindow = "pet-overlay";
inline constexpr std::string_view kTaskPanelWindow = "pet-task-panel";

// Changing a key leaves the old value unread: the switch then reads as off and the position as
// none.
inline constexpr std::string_view kEnabledKey = "desktopPet.enabled";
inline constexpr std::string_view kPositionKey = "desktopPet.position";

inline constexpr std::string_view kTaskPanelEvent = "morapel://pet-task-panel";
inline constexpr std::string_view kPanelExpandedEvent = "morapel://pet-panel-expanded";
inline constexpr std::string_view kTaskDismissedEvent = "morapel://pet-task-dismissed";

/// The overlay's outer position, physical pixels on the desktop.
struct PetWindowPosition {
  // Signed, since a screen to the left of the main one or above it has negative coordinates.
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PetWindowPosition&) const = default;

  // Also the stored form of the position, so these names affect the settings as well as the
  // messages.
  static constexpr auto json = record("PetWindowPosition", field("x", &PetWindowPosition::x),
                                      field("y", &PetWindowPosition::y));
};

/// The part of the pet that the user grabbed.
enum class DragSource { Pet, TaskPanel };
// The argument selects the overload by its type; its value is not used.
constexpr auto json_form(DragSource) {
  return json::spellings<DragSource>(
      {{DragSource::Pet, "pet"}, {DragSource::TaskPanel, "taskPanel"}});
}

/// The task panel's side of the pet.
enum class Placement { Above, Below };
constexpr auto json_form(Placement) {
  return json::spellings<Placement>({{Placement::Above, "above"}, {Placement::Below, "below"}});
}

struct DesktopPetStatus {
  bool enabled = false;
  bool visible = false;

  static constexpr auto json =
      record("DesktopPetStatus", field("enabled", &DesktopPetStatus::enabled),
             field("visible", &DesktopPetStatus::visible));
};

/// One task as the overlay submits it and the panel draws it.
struct DesktopPetTaskPanelItem {
  // Cut to 128 characters on submission. It need not be unique: a dismissal takes the first
  // finished task that bears it.
  std::string key;
  std::string title;
  std::string project_name;
  // Dropped on submission unless it is a short thread hash; an absent one is written as null.
  std::optional<std::string> thread_hash;
  // Text rather than an enum, so an unknown word does not fail but becomes "working". The words
  // kept are "working", "waiting", "success" and "failure".
  std::string state;
  std::int64_t updated_at_ms = 0;

  bool operator==(const DesktopPetTaskPanelItem&) const = default;

  static constexpr auto json =
      record("DesktopPetTaskPanelItem", field("key", &DesktopPetTaskPanelItem::key),
             field("title", &DesktopPetTaskPanelItem::title),
             field("projectName", &DesktopPetTaskPanelItem::project_name),
             field("threadHash", &DesktopPetTaskPanelItem::thread_hash),
             field("state", &DesktopPetTaskPanelItem::state),
             field("updatedAtMs", &DesktopPetTaskPanelItem::updated_at_ms));
};

// The list as submitted, before PetState::submit cuts it. Its counts need not agree with its
// items.
struct DesktopPetTaskPanelInput {
  std::vector<DesktopPetTaskPanelItem> items;
  // May exceed the number of items: 3 items with a total of 10 are stored as 10. A total below the
  // number of kept items is raised to it.
  json::Usize total = 0;
  json::Usize completed = 0;
  bool expanded = false;

  static constexpr auto json =
      record("DesktopPetTaskPanelInput", field("items", &DesktopPetTaskPanelInput::items),
             field("total", &DesktopPetTaskPanelInput::total),
             field("completed", &DesktopPetTaskPanelInput::completed),
             field("expanded", &DesktopPetTaskPanelInput::expanded));
};

// A copy of the panel's state, so it can be used after the lock is released. Beyond the submitted
// fields it carries what the back end decides itself: the opened overflow, the compact form and
// the side.
struct DesktopPetTaskPanelSnapshot {
  std::vector<DesktopPetTaskPanelItem> items;
  std::uint64_t total = 0;
  std::uint64_t completed = 0;
  bool expanded = false;
  // PetState's methods clear this once three tasks or fewer remain.
  bool overflow_expanded = false;
  // Worked out for each snapshot and not stored: a drag is under way and there is more than one
  // task.
  bool compact = false;
  Placement placement = Placement::Above;

  static constexpr auto json =
      record("DesktopPetTaskPanelSnapshot", field("items", &DesktopPetTaskPanelSnapshot::items),
             field("total", &DesktopPetTaskPanelSnapshot::total),
             field("completed", &DesktopPetTaskPanelSnapshot::completed),
             field("expanded", &DesktopPetTaskPanelSnapshot::expanded),
             field("overflowExpanded", &DesktopPetTaskPanelSnapshot::overflow_expanded),
             field("compact", &DesktopPetTaskPanelSnapshot::compact),
             field("placement", &DesktopPetTaskPanelSnapshot::placement));
};

struct DesktopPetTaskPanelLayout {
  bool visible = false;
  Placement placement = Placement::Above;
  bool operator==(const DesktopPetTaskPanelLayout&) const = default;

  static constexpr auto json =
      record("DesktopPetTaskPanelLayout", field("visible", &DesktopPetTaskPanelLayout::visible),
             field("placement", &DesktopPetTaskPanelLayout::placement));
};

/// A recent Codex thread, for the titles of the pet's tasks.
struct DesktopPetTaskTitle {
  // Not optional, unlike the hash of a panel item.
  std::string thread_hash;
  std::string title;
  std::string project_name;
  std::int64_t updated_at_ms = 0;

  bool operator==(const DesktopPetTaskTitle&) const = default;

  static constexpr auto json =
      record("DesktopPetTaskTitle", field("threadHash", &DesktopPetTaskTitle::thread_hash),
             field("title", &DesktopPetTaskTitle::title),
             field("projectName", &DesktopPetTaskTitle::project_name),
             field("updatedAtMs", &DesktopPetTaskTitle::updated_at_ms));
};

}  // namespace pelmora::pet
