#pragma once

// The tasks that the overlay submits for the task panel, and what the panel's size and side are.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "features/pet/geometry.h"
#include "features/pet/records.h"
#include "features/pet/threads.h"

namespace pelmora::pet {

inline constexpr std::size_t kMaxTasks = 99;
inline constexpr std::size_t kListedTasks = 3;

/// What the last layout of the panel measured, for following the pet without asking the windows.
struct FollowGeometry {
  Rect work_area;
  std::uint32_t pet_width = 0;
  std::uint32_t pet_height = 0;
  std::uint32_t panel_width = 0;
  std::uint32_t panel_height = 0;
  std::int64_t margin = 0;
  std::int64_t gap = 0;
  std::int32_t flip_threshold = 1;
};

/// The pet's state for the whole process. Not thread-safe: its owner holds the lock.
struct PetState {
  std::vector<DesktopPetTaskPanelItem> tasks;
  std::uint64_t total = 0;
  std::uint64_t completed = 0;
  bool expanded = false;
  bool overflow_expanded = false;
  bool dragging = false;
  DragSource drag_source = DragSource::Pet;
  Placement placement = Placement::Above;
  bool panel_shown = false;
  std::uint64_t drag_generation = 0;
  std::optional<PetWindowPosition> last_pet_position;
  std::int32_t vertical_travel = 0;
  std::optional<FollowGeometry> follow_geometry;

  /// Stores a submitted list: the first 99 items, normalised, those without a title dropped.
  void submit(DesktopPetTaskPanelInput input);
  /// Removes the first finished task of that key; whether there was one.
  bool dismiss_completed(std::string_view key);
  void set_overflow_expanded(bool expanded);
  /// A new drag's generation: never 0.
  std::uint64_t next_drag_generation();

  DesktopPetTaskPanelSnapshot snapshot() const;
  /// The panel's logical height.
  std::uint32_t panel_height() const;
};

/// An item as the panel keeps it: texts collapsed and cut, an unknown state "working", a thread
/// hash only when it is one.
DesktopPetTaskPanelItem normalise_item(DesktopPetTaskPanelItem item);

/// What follows a move of the pet: nothing while the panel is hidden, a move of the panel, or a
/// full layout once the pet left the work area that the last layout measured.
struct FollowStep {
  enum class Action { Nothing, Move, Layout } action = Action::Nothing;
  PanelPlace place;
  bool side_changed = false;
};
/// Also counts the pet's vertical travel, which moves the panel to the other side once it reaches
/// the threshold; a drag by the panel keeps its side.
FollowStep follow_pet(PetState& state, PetWindowPosition to);

}  // namespace pelmora::pet
