/*
 * Holds the rules for the task panel's contents, height and side. A submitted list is cut,
 * normalised and counted into PetState, from which the snapshot and the height are then derived.
 * Each move of the pet goes through follow_pet, which adds up the vertical travel, may flip the
 * side and then asks the geometry for the panel's place. That path uses the measurements of the
 * last layout and asks for a new layout when they no longer apply. The functions change the state
 * without locking, so calls must be serialised by its owner.
 */
#include "features/pet/task_panel.h"

#include <algorithm>
#include <limits>
#include <set>

#include "core/base/text.h"

namespace pelmora::pet {
namespace {

constexpr std::uint32_t kCollapsedHeight = 42;
constexpr std::uint32_t kRowHeight = 32;
constexpr std::uint32_t kGroupHeader = 20;
constexpr std::uint32_t kBaseHeight = 46;
constexpr std::uint32_t kGroupSpacing = 4;
constexpr std::uint32_t kMoreRow = 20;
// Twenty rows of one project would need 640 + 20 + 46 + 20 = 726 and are held to this.
constexpr std::uint32_t kHeightLimit = 360;
// Applies until a layout has stored a threshold of its own.
constexpr std::int32_t kFlipThreshold = 12;

constexpr std::string_view kStates[] = {"working", "waiting", "success", "failure"};

std::int32_t saturating_add(std::int32_t a, std::int64_t b) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

DesktopPetTaskPanelItem normalise_item(DesktopPetTaskPanelItem item) {
  item.key = std::string(first_characters(item.key, 128));
  // Collapsing comes before cutting, so runs of white space do not use up the 160 characters.
  item.title = std::string(first_characters(collapse_white_space(item.title), 160));
  item.project_name = std::string(first_characters(collapse_white_space(item.project_name), 80));
  // Must follow the collapsing, which makes a name of blanks empty.
  if (item.project_name.empty()) item.project_name = kOtherTasks;
  if (item.thread_hash && !is_short_thread_hash(*item.thread_hash)) item.thread_hash.reset();
  // The match is exact, case included: "Success" becomes "working" and so cannot be dismissed.
  if (std::ranges::find(kStates, item.state) == std::end(kStates)) item.state = "working";
  return item;
}

void PetState::submit(DesktopPetTaskPanelInput input) {
  // Cut before the untitled are dropped, so those use up places: 120 items with 5 blank titles
  // among the first 99 leave 94.
  if (input.items.size() > kMaxTasks) input.items.resize(kMaxTasks);
  tasks.clear();
  for (auto& item : input.items) {
    auto kept = normalise_item(std::move(item));
    if (!kept.title.empty()) tasks.push_back(std::move(kept));
  }
  const std::uint64_t n = tasks.size();
  if (n == 0) {
    total = completed = 0;
    expanded = false;
  } else {
    // Total comes first because it bounds completed. With 94 tasks, a submitted total of 10
    // becomes 94 and one of 200 becomes 99.
    total = std::min<std::uint64_t>(std::max<std::uint64_t>(input.total, n), kMaxTasks);
    completed = std::min<std::uint64_t>(input.completed, total);
    expanded = input.expanded;
  }
  if (n <= kListedTasks) overflow_expanded = false;
}

bool PetState::dismiss_completed(std::string_view key) {
  const auto task = std::ranges::find_if(
      tasks, [&](const auto& item) { return item.key == key && item.state == "success"; });
  if (task == tasks.end()) return false;
  tasks.erase(task);
  // The counts are unsigned and would wrap below 0.
  total = total > 0 ? total - 1 : 0;
  completed = completed > 0 ? completed - 1 : 0;
  if (tasks.empty()) expanded = false;
  if (tasks.size() <= kListedTasks) overflow_expanded = false;
  return true;
}

void PetState::set_overflow_expanded(bool value) {
  overflow_expanded = value && tasks.size() > kListedTasks;
}

std::uint64_t PetState::next_drag_generation() {
  // Wraps to 1, so the initial 0 is never handed out as a drag's generation.
  drag_generation =
      drag_generation == std::numeric_limits<std::uint64_t>::max() ? 1 : drag_generation + 1;
  return drag_generation;
}

DesktopPetTaskPanelSnapshot PetState::snapshot() const {
  return {.items = tasks,
          .total = total,
          .completed = completed,
          .expanded = expanded,
          .overflow_expanded = overflow_expanded,
          .compact = dragging && tasks.size() > 1,
          .placement = placement};
}

std::uint32_t PetState::panel_height() const {
  if (dragging || !expanded || tasks.empty()) return kCollapsedHeight;
  const std::size_t listed =
      overflow_expanded ? tasks.size() : std::min(tasks.size(), kListedTasks);
  // A set, so projects that are not adjacent count once: x, y, x makes two groups. The views point
  // into `tasks`, which stays unchanged here.
  std::set<std::string_view> projects;
  for (std::size_t i = 0; i < listed; ++i) projects.insert(tasks[i].project_name);
  const std::uint64_t groups = projects.size();
  // Three rows in two projects with a total of 5: 96 + 40 + 46 + 4, and 20 for the extra row, make
  // 206.
  std::uint64_t height = kRowHeight * std::uint64_t{listed} + kGroupHeader * groups + kBaseHeight +
                         kGroupSpacing * (groups > 0 ? groups - 1 : 0);
  // Goes by the total, not by the tasks held, and applies with the overflow opened too.
  if (total >= 4) height += kMoreRow;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(height, kHeightLimit));
}

FollowStep follow_pet(PetState& state, PetWindowPosition to) {
  // Recorded before the early returns, so travel is measured from the latest position even after
  // moves with a hidden panel. The first call has no previous position and adds no travel.
  const auto previous = std::exchange(state.last_pet_position, to);
  const bool fixed = state.drag_source == DragSource::TaskPanel;
  const Placement before = state.placement;
  if (fixed) {
    state.vertical_travel = 0;
  } else if (previous) {
    // At least 1, since a threshold of 0 would be met without any travel and flip the side at
    // once.
    const std::int32_t threshold =
        std::max(state.follow_geometry ? state.follow_geometry->flip_threshold : kFlipThreshold, 1);
    if (to.y != previous->y) {
      state.vertical_travel =
          saturating_add(state.vertical_travel, std::int64_t{to.y} - previous->y);
    }
    // Travel is a net sum, so moves up and down cancel out. It is widened first because the lowest
    // 32-bit value has no positive counterpart.
    if (std::abs(std::int64_t{state.vertical_travel}) >= threshold) {
      // y grows downwards, so a pet moving up gets the panel below it, and one moving down above.
      state.placement = state.vertical_travel < 0 ? Placement::Below : Placement::Above;
      state.vertical_travel = 0;
    }
  }
  if (!state.panel_shown) return {};
  using enum FollowStep::Action;
  const auto& geometry = state.follow_geometry;
  if (!geometry || !geometry->work_area.contains(centre(to.x, geometry->pet_width),
                                                 centre(to.y, geometry->pet_height))) {
    return {.action = Layout};
  }
  const PanelPlace place =
      place_task_panel({to.x, to.y, geometry->pet_width, geometry->pet_height},
                       geometry->panel_width, geometry->panel_height, geometry->work_area,
                       geometry->margin, geometry->gap, state.placement, fixed);
  // Lack of room may have overruled the side; storing the result makes it the preferred one for
  // the next move.
  state.placement = place.side;
  // Compared with the side on entry, so a flip that lack of room undoes does not count as a
  // change.
  return {.action = Move, .place = place, .side_changed = place.side != before};
}

}  // namespace pelmora::pet
