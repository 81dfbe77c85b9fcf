/*
 * Drives two windows, the pet and its task panel, from the settings store and the shared PetState.
 * Changes to the tasks, the expansion or the drag go into the state first; sync_task_panel then
 * works out the layout anew, stores its geometry and shows or hides the panel. While the pet
 * moves, follow uses that stored geometry to take the panel along without measuring the windows
 * again, and falls back to a full layout when the step asks for one. Window and settings calls are
 * made outside with_state, on copies of what they need.
 */
#include "features/pet/desktop_pet.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/json/json.h"

namespace pelmora::pet {
namespace {

// Sizes, margin, gap and threshold are logical. The geometry uses them through scaled, while the
// window calls get the sizes unscaled.
constexpr std::uint32_t kPetWidth = 112;
constexpr std::uint32_t kPetHeight = 120;
constexpr std::uint32_t kPanelWidth = 296;
constexpr double kMargin = 16;
constexpr double kGap = 10;
constexpr double kFlipThreshold = 12;
// Physical pixels between a new pet and the work area's bottom right corner.
constexpr std::int32_t kCornerRight = 28;
constexpr std::int32_t kCornerBottom = 48;

/// Logs the step and answers the text that users see.
std::unexpected<Error> failed(std::string_view step, std::string_view cause) {
  desktop_pet_log(step, cause);
  return fail(std::string(kUpdateFailure));
}

/// Rounded half away from zero, saturated at the type's bounds; not-a-number is 0.
template <class T>
T scaled(double logical, double scale) {
  // At a scale of 1.25 the pet's width of 112 becomes 140. The bounds are checked before the cast
  // because converting a double outside the target's range is undefined. The >= matters for
  // std::int64_t, whose largest value becomes 2^63 as a double and is already out of range.
  const double value = std::round(logical * scale);
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) {
    return std::numeric_limits<T>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(value);
}

std::vector<Rect> work_areas(const std::vector<Monitor>& monitors) {
  std::vector<Rect> areas;
  for (const Monitor& monitor : monitors) areas.push_back(monitor.work_area);
  return areas;
}

}  // namespace

Result<bool> DesktopPet::read_enabled() {
  auto enabled = desktop_pet_read_enabled(pet_.settings());
  if (!enabled) return failed("open settings store", enabled.error().message);
  return *enabled;
}

// Places the window only when it has just been created, so a pet that is already there stays where
// it is. The cause of a failure is logged here and the error carries the user's text, so callers
// can pass it on with TRY.
Result<> DesktopPet::ensure_overlay() {
  if (windows_.exists(PetWindow::Overlay)) return {};
  if (auto made = windows_.create(PetWindow::Overlay, kPetWidth, kPetHeight); !made) {
    return failed("create pet overlay window", made.error().message);
  }
  place_new_overlay();
  return {};
}

// Tries the saved position, then the corner of the primary monitor, then that of the first monitor
// listed. A failure here is not reported: the window then stays where it was created.
void DesktopPet::place_new_overlay() {
  const auto size = windows_.outer_size(PetWindow::Overlay);
  if (!size) return;
  const auto monitors = windows_.monitors().value_or(std::vector<Monitor>{});
  const std::vector<Rect> areas = work_areas(monitors);

  if (const auto saved = desktop_pet_read_position(pet_.settings())) {
    // The centre decides, so a pet hanging over an edge still counts. A 112 by 120 pet saved at
    // (500, 1000) has its centre at (556, 1060), inside a 1920 by 1080 monitor. If the work area
    // is 1040 high, the clamp gives (500, 920), which is written back.
    const bool on_screen = std::ranges::any_of(monitors, [&](const Monitor& monitor) {
      return monitor.bounds.contains(centre(saved->x, size->width), centre(saved->y, size->height));
    });
    if (on_screen) {
      const auto kept =
          clamp_to_nearest_work_area(saved->x, saved->y, size->width, size->height, areas);
      (void)windows_.move_to(PetWindow::Overlay, kept);
      if (kept != *saved) (void)desktop_pet_save_position(pet_.settings(), kept);
      return;
    }
  }
  // The corner is not saved, so a position on a monitor that is unplugged for now stays in the
  // settings and counts again once that monitor is back.
  auto monitor = windows_.primary_monitor();
  if (!monitor && !monitors.empty()) monitor = monitors.front();
  if (!monitor) return;
  // The sums run in 64 bits, as signed coordinates meet unsigned sizes. A work area of 1920 by
  // 1040 at the origin gives 1920 - 112 - 28 = 1780 and 1040 - 120 - 48 = 872.
  const Rect& area = monitor->work_area;
  (void)windows_.move_to(
      PetWindow::Overlay,
      {static_cast<std::int32_t>(std::int64_t{area.x} + area.width - size->width - kCornerRight),
       static_cast<std::int32_t>(std::int64_t{area.y} + area.height - size->height -
                                 kCornerBottom)});
}

// The height of a fresh state is provisional: sync_task_panel sets the real one before it shows
// the panel.
Result<> DesktopPet::ensure_task_panel() {
  if (windows_.exists(PetWindow::TaskPanel)) return {};
  if (auto made = windows_.create(PetWindow::TaskPanel, kPanelWidth, PetState{}.panel_height());
      !made) {
    return failed("create task panel window", made.error().message);
  }
  return {};
}

// Makes sure of both windows but shows the pet alone. The panel appears when sync_task_panel finds
// tasks to lay out.
Result<> DesktopPet::show_overlay() {
  TRY(ensure_overlay());
  TRY(ensure_task_panel());
  if (auto shown = windows_.show(PetWindow::Overlay); !shown) {
    return failed("show pet overlay", shown.error().message);
  }
  return {};
}

void DesktopPet::restore() {
  const auto enabled = desktop_pet_read_enabled(pet_.settings());
  if (!enabled) return desktop_pet_log("read enabled state", enabled.error().message);
  if (!*enabled) return;
  if (auto shown = show_overlay(); !shown) {
    desktop_pet_log("restore overlay", shown.error().message);
  }
}

Result<DesktopPetStatus> DesktopPet::status() {
  const bool enabled = TRY(read_enabled());
  // Visibility is asked only of a window that exists; before the pet is first switched on there
  // may be none.
  return DesktopPetStatus{
      enabled, windows_.exists(PetWindow::Overlay) && windows_.visible(PetWindow::Overlay)};
}

Result<DesktopPetStatus> DesktopPet::set_enabled(bool enabled) {
  // The choice is saved before any window changes, so a failed save leaves the windows alone, and
  // status below reads the new value back.
  if (auto stored = desktop_pet_store_enabled(pet_.settings(), enabled); !stored) {
    return failed("save enabled state", stored.error().message);
  }
  if (enabled) {
    TRY(show_overlay());
  } else {
    if (windows_.exists(PetWindow::Overlay)) {
      if (auto hidden = windows_.hide(PetWindow::Overlay); !hidden) {
        return failed("hide pet overlay", hidden.error().message);
      }
    }
    hide_task_panel();
  }
  return status();
}

Result<> DesktopPet::start_dragging(DragSource source) {
  TRY(ensure_overlay());
  const auto position = windows_.outer_position(PetWindow::Overlay);
  if (!position) return failed("read pet position before dragging", position.error().message);
  // The state is set before start_drag, which may last as long as the drag itself, so that moves
  // reported in the meantime are followed with the right source and starting position.
  const std::uint64_t generation = pet_.with_state([&](PetState& state) {
    state.dragging = true;
    state.drag_source = source;
    state.last_pet_position = *position;
    state.vertical_travel = 0;
    return state.next_drag_generation();
  });
  // Without this a refused drag would leave dragging set. The generation protects a newer drag: if
  // this call holds 4 and the state has moved on to 5, finish_drag changes nothing.
  if (auto started = windows_.start_drag(PetWindow::Overlay); !started) {
    (void)finish_drag(generation);
    return failed("start dragging pet", started.error().message);
  }
  return {};
}

// With false it ends whichever drag is current and ignores source. With true it marks a drag in
// the state without asking the window to start one, and keeps the current generation.
Result<DesktopPetTaskPanelLayout> DesktopPet::set_dragging(bool dragging, DragSource source) {
  if (!dragging) {
    return finish_drag(pet_.with_state([](PetState& state) { return state.drag_generation; }));
  }
  std::optional<PetWindowPosition> position;
  if (windows_.exists(PetWindow::Overlay)) {
    position = to_optional(windows_.outer_position(PetWindow::Overlay));
  }
  pet_.with_state([&](PetState& state) {
    state.dragging = true;
    state.drag_source = source;
    state.vertical_travel = 0;
    if (position) state.last_pet_position = position;
  });
  return sync_task_panel();
}

Result<DesktopPetTaskPanelLayout> DesktopPet::finish_drag(std::uint64_t generation) {
  std::optional<DesktopPetTaskPanelLayout> unchanged;
  // The check and the reset share one with_state call, so when a drag is finished twice, the
  // second call finds dragging false and gets the layout as it stands.
  pet_.with_state([&](PetState& state) {
    if (generation != state.drag_generation || !state.dragging) {
      unchanged = DesktopPetTaskPanelLayout{state.panel_shown, state.placement};
      return;
    }
    state.dragging = false;
    state.vertical_travel = 0;
  });
  if (unchanged) return *unchanged;

  // As a lambda its early returns come back to finish_drag, so the panel is laid out even when the
  // pet could not be kept inside or saved.
  const auto keep_inside = [&]() -> Result<PetWindowPosition> {
    TRY(ensure_overlay());
    const auto position = windows_.outer_position(PetWindow::Overlay);
    if (!position) return failed("read pet position after dragging", position.error().message);
    const auto size = windows_.outer_size(PetWindow::Overlay);
    if (!size) return failed("read pet size after dragging", size.error().message);
    const auto kept = clamp_to_nearest_work_area(
        position->x, position->y, size->width, size->height,
        work_areas(windows_.monitors().value_or(std::vector<Monitor>{})));
    // A pet at (-60, 300) on a work area starting at 0 is moved to (0, 300). The save follows
    // whether or not a move was needed, because the drag itself changed the place.
    if (kept != *position) {
      if (auto moved = windows_.move_to(PetWindow::Overlay, kept); !moved) {
        return failed("keep pet inside monitor work area", moved.error().message);
      }
    }
    if (auto saved = desktop_pet_save_position(pet_.settings(), kept); !saved) {
      return failed("save overlay position", saved.error().message);
    }
    return kept;
  };
  const auto kept = keep_inside();
  // The window manager may not have made the move back inside yet, so the window server can still
  // have the overlay where the drag left it: the panel goes beside where the pet was put.
  auto layout = sync_task_panel(kept ? std::optional<PetWindowPosition>(*kept) : std::nullopt);
  // A failure with the pet takes precedence over the panel's layout, which was attempted all the
  // same.
  if (!kept) return std::unexpected(kept.error());
  return layout;
}

void DesktopPet::hide_task_panel() {
  // The flag is cleared even when there is no window, since finish_drag reports it as the panel's
  // visibility.
  pet_.with_state([](PetState& state) { state.panel_shown = false; });
  if (windows_.exists(PetWindow::TaskPanel)) (void)windows_.hide(PetWindow::TaskPanel);
}

Result<DesktopPetTaskPanelLayout> DesktopPet::sync_task_panel(std::optional<PetWindowPosition> at) {
  // The layout works on this copy, so the state is not held during the window calls below.
  const PetState copy = pet_.with_state([](const PetState& state) { return state; });
  const bool enabled = TRY(read_enabled());
  if (!enabled) {
    hide_task_panel();
    return DesktopPetTaskPanelLayout{false, copy.placement};
  }
  TRY(ensure_overlay());
  if (auto sized = windows_.set_size(PetWindow::Overlay, kPetWidth, kPetHeight); !sized) {
    return failed("resize pet overlay", sized.error().message);
  }
  if (copy.tasks.empty()) {
    hide_task_panel();
    return DesktopPetTaskPanelLayout{false, copy.placement};
  }
  TRY(ensure_task_panel());
  const std::uint32_t height = copy.panel_height();
  const auto scale = windows_.scale_factor(PetWindow::Overlay);
  if (!scale) return failed("read pet scale factor", scale.error().message);
  const auto position =
      at ? Result<PetWindowPosition>(*at) : windows_.outer_position(PetWindow::Overlay);
  if (!position) return failed("read pet position", position.error().message);
  const double s = *scale;
  // From here the geometry is in physical pixels. At a scale of 1.5 the pet is 168 by 180, the
  // panel 444 wide, the margin 24 and the gap 15.
  const Rect pet{position->x, position->y, scaled<std::uint32_t>(kPetWidth, s),
                 scaled<std::uint32_t>(kPetHeight, s)};
  const std::uint32_t panel_width = scaled<std::uint32_t>(kPanelWidth, s);
  const std::uint32_t panel_height = scaled<std::uint32_t>(height, s);
  const auto margin = scaled<std::int64_t>(kMargin, s);
  const auto gap = scaled<std::int64_t>(kGap, s);

  auto monitor = windows_.current_monitor(PetWindow::Overlay);
  if (!monitor) monitor = windows_.primary_monitor();
  if (!monitor) return fail(std::string(kUpdateFailure));
  const Rect area = monitor->work_area;

  // At a scale of 1, with the pet at (1780, 872) and a panel 130 high above it, y is 872 - 10 -
  // 130 = 732. Centring would put x at 1780 + 56 - 148 = 1688, but the right margin holds it at
  // 1920 - 16 - 296 = 1608.
  const PanelPlace place =
      place_task_panel(pet, panel_width, panel_height, area, margin, gap, copy.placement,
                       copy.drag_source == DragSource::TaskPanel);
  if (auto sized = windows_.set_size(PetWindow::TaskPanel, kPanelWidth, height); !sized) {
    return failed("resize task panel", sized.error().message);
  }
  if (auto moved = windows_.move_to(PetWindow::TaskPanel, place.position); !moved) {
    return failed("position task panel", moved.error().message);
  }
  // follow_pet gets only the state and a position, so the measurements for later moves are stored
  // here. The threshold is at least 1 because a small scale could round it to 0. The vertical
  // travel starts over, as the side has just been chosen.
  const auto snapshot = pet_.with_state([&](PetState& state) {
    state.placement = place.side;
    state.follow_geometry = FollowGeometry{
        .work_area = area,
        .pet_width = pet.width,
        .pet_height = pet.height,
        .panel_width = panel_width,
        .panel_height = panel_height,
        .margin = margin,
        .gap = gap,
        .flip_threshold = std::max(scaled<std::int32_t>(kFlipThreshold, s), std::int32_t{1})};
    state.last_pet_position = *position;
    state.vertical_travel = 0;
    state.panel_shown = true;
    return state.snapshot();
  });
  // The page is sent its contents before the window is shown. A failed send is only logged, and
  // the layout still counts as done.
  if (auto sent = windows_.emit(PetWindow::TaskPanel, kTaskPanelEvent, json::to_text(snapshot));
      !sent) {
    desktop_pet_log("emit task panel snapshot", sent.error().message);
  }
  if (auto shown = windows_.show(PetWindow::TaskPanel); !shown) {
    return failed("show task panel", shown.error().message);
  }
  return DesktopPetTaskPanelLayout{true, place.side};
}

void DesktopPet::follow(PetWindowPosition position) {
  std::optional<DesktopPetTaskPanelSnapshot> changed;
  // The snapshot is taken in the same call as the step, so it carries the side that this very move
  // chose.
  const FollowStep step = pet_.with_state([&](PetState& state) {
    auto followed = follow_pet(state, position);
    if (followed.side_changed) changed = state.snapshot();
    return followed;
  });
  switch (step.action) {
    case FollowStep::Action::Nothing: return;
    case FollowStep::Action::Move:
      if (auto moved = windows_.move_to(PetWindow::TaskPanel, step.place.position); !moved) {
        desktop_pet_log("follow pet with task panel", moved.error().message);
      }
      // A plain move changes nothing on the page, so it is told only when the side flips. In the
      // Layout case sync_task_panel sends a snapshot itself.
      if (changed) {
        if (auto sent =
                windows_.emit(PetWindow::TaskPanel, kTaskPanelEvent, json::to_text(*changed));
            !sent) {
          desktop_pet_log("emit changed task panel placement", sent.error().message);
        }
      }
      return;
    case FollowStep::Action::Layout:
      // The window manager may not have made the move yet, so the window server can still have
      // the overlay where it was.
      if (auto laid = sync_task_panel(position); !laid) {
        desktop_pet_log("refresh task panel follow geometry", laid.error().message);
      }
      return;
  }
}

Result<DesktopPetTaskPanelLayout> DesktopPet::update_task_panel(DesktopPetTaskPanelInput input) {
  // The tasks are kept even while the pet is off; the sync then answers that the panel is hidden,
  // and a later one can show them.
  pet_.with_state([&](PetState& state) { state.submit(std::move(input)); });
  return sync_task_panel();
}

Result<DesktopPetTaskPanelLayout> DesktopPet::set_task_panel_expanded(bool expanded) {
  pet_.with_state([&](PetState& state) { state.expanded = expanded; });
  // The overlay hears of the choice even when there are no tasks and the panel stays hidden. If
  // the layout fails, TRY returns before the event is sent, though the state keeps the choice.
  auto layout = TRY(sync_task_panel());
  if (auto sent = windows_.emit(PetWindow::Overlay, kPanelExpandedEvent, json::to_text(expanded));
      !sent) {
    desktop_pet_log("emit changed task panel expansion", sent.error().message);
  }
  return layout;
}

Result<DesktopPetTaskPanelLayout> DesktopPet::set_task_panel_overflow_expanded(bool expanded) {
  pet_.with_state([&](PetState& state) { state.set_overflow_expanded(expanded); });
  return sync_task_panel();
}

Result<> DesktopPet::open_task(const std::string& thread_hash,
                               std::optional<std::string> task_key) {
  // Gathers a missing Codex home, an unresolved hash and a failed opening into one result, so that
  // they share one log step and one text for the user.
  const auto opened = [&]() -> Result<> {
    const auto database = pet_.state_database();
    if (!database) return fail("resolve Codex directory: no Codex home");
    const std::string id = TRY(desktop_pet_resolve_thread_hash(*database, thread_hash));
    return open_thread_(id);
  }();
  if (!opened) {
    desktop_pet_log("open Codex thread from pet panel", opened.error().message);
    return fail(std::string(kOpenTaskFailure));
  }
  if (!task_key) return {};
  // A task that is still working is not dismissed and stays on the panel. The thread is already
  // open by now, so the failures below are logged and the answer is still success.
  const bool dismissed =
      pet_.with_state([&](PetState& state) { return state.dismiss_completed(*task_key); });
  if (!dismissed) return {};
  if (auto sent = windows_.emit(PetWindow::Overlay, kTaskDismissedEvent, json::to_text(*task_key));
      !sent) {
    desktop_pet_log("emit dismissed pet task", sent.error().message);
  }
  if (auto laid = sync_task_panel(); !laid) {
    desktop_pet_log("refresh task panel after opening completed task", laid.error().message);
  }
  return {};
}

void DesktopPet::disable_after_close() {
  hide_task_panel();
  if (auto stored = desktop_pet_store_enabled(pet_.settings(), false); !stored) {
    // This gives two log lines: failed writes the store's cause, and the next call writes the
    // user's text under its own step.
    const auto answer = failed("save enabled state", stored.error().message);
    desktop_pet_log("disable overlay after close", answer.error().message);
  }
}

}  // namespace pelmora::pet
