/*
 * Checks the panel's state and the geometry on plain values, without windows, settings or Codex.
 * The first group submits lists and looks at the kept tasks, counts, heights and JSON; the second
 * places windows and panels on made-up work areas. Several tests carry one PetState through
 * successive steps, so their order is part of the test. The expected numbers follow from the row
 * heights, margins and limits in the code and change with them.
 */
#include "features/pet/task_panel.h"

#include <gmock/gmock.h>

#include "core/json/json.h"

namespace pelmora::pet {
namespace {

// No thread hash and a fixed time of 1, which the JSON test expects.
DesktopPetTaskPanelItem item(std::string key, std::string title, std::string project = "p",
                             std::string state = "working") {
  return {key, title, project, std::nullopt, state, 1};
}

TEST(TaskPanel, SubmitKeepsNinetyNineTitledTasksAndBoundsTheCounts) {
  // A total below the number of tasks kept and a completed count above that total, so both bounds
  // come into play.
  DesktopPetTaskPanelInput input{.total = 10, .completed = 50, .expanded = true};
  for (int i = 0; i < 120; ++i) {
    input.items.push_back(item(std::to_string(i), i < 5 ? " \t\n" : "task " + std::to_string(i)));
  }
  PetState state;
  // Set by hand to show that submit keeps it for a long list and clears it for the empty one
  // below.
  state.overflow_expanded = true;
  state.submit(input);
  // 120 items are cut to 99, and the five blank titles among them are dropped.
  EXPECT_EQ(state.tasks.size(), 94u);
  EXPECT_EQ(state.total, 94u);
  // Bounded by the raised total of 94, not by the submitted 10, and so unchanged.
  EXPECT_EQ(state.completed, 50u);
  EXPECT_TRUE(state.expanded);
  EXPECT_TRUE(state.overflow_expanded);

  // Its single title is blank, so nothing is kept, and the submitted total and expansion are
  // overruled.
  state.submit({.items = {item("a", "   ")}, .total = 4, .completed = 2, .expanded = true});
  EXPECT_TRUE(state.tasks.empty());
  EXPECT_EQ(state.total, 0u);
  EXPECT_FALSE(state.expanded);
  EXPECT_FALSE(state.overflow_expanded);
}

TEST(TaskPanel, ItemsAreNormalised) {
  // Each text breaks one rule: a key of 130 characters, a title of 210 once collapsed, a blank
  // project and a state with a capital.
  auto raw =
      item(std::string(130, 'k'), "  two\t\nwords " + std::string(200, 'x'), "  ", "Working");
  raw.thread_hash = "ABCDEF01";
  auto kept = normalise_item(raw);
  EXPECT_EQ(kept.key.size(), 128u);
  EXPECT_TRUE(kept.title.starts_with("two words x"));
  EXPECT_EQ(kept.title.size(), 160u);
  EXPECT_EQ(kept.project_name, "其他任务");
  EXPECT_EQ(kept.state, "working");
  // Upper-case digits are accepted and kept as they are.
  EXPECT_EQ(kept.thread_hash, "ABCDEF01");

  const auto cut = normalise_item(item("k", std::string(200, 'x') + "é", "p", "failure"));
  EXPECT_EQ(cut.state, "failure");
  // 161 characters, of which the last é goes. In UTF-8 é takes two bytes, so a cut at 160 bytes
  // would have split the first one.
  EXPECT_EQ(normalise_item(item("k", std::string(159, 'x') + "éé")).title,
            std::string(159, 'x') + "é");
  // One character short, one that is not a hexadecimal digit, and one character too long.
  for (const char* hash : {"abcdef0", "abcdefg1", "abcdef012"}) {
    raw.thread_hash = hash;
    EXPECT_EQ(normalise_item(raw).thread_hash, std::nullopt) << hash;
  }
  // Compares the whole text, which pins the order of the fields and the null for a missing hash.
  // `raw` still holds the last bad hash from the loop.
  EXPECT_EQ(
      json::to_text(normalise_item(raw)),
      R"({"key":")" + std::string(128, 'k') + R"(","title":")" + kept.title +
          R"(","projectName":"其他任务","threadHash":null,"state":"working","updatedAtMs":1})");
}

TEST(TaskPanel, HeightFollowsTheListedTasksAndTheirProjects) {
  PetState state;
  EXPECT_EQ(state.panel_height(), 42u);
  // The three listed tasks belong to x, y and x, which gives two groups; z and w count once the
  // overflow is opened.
  state.submit({.items = {item("1", "a", "x"), item("2", "b", "y"), item("3", "c", "x"),
                          item("4", "d", "z"), item("5", "e", "w")},
                .total = 5,
                .completed = 0,
                .expanded = true});
  EXPECT_EQ(state.panel_height(), 206u);
  state.set_overflow_expanded(true);
  // Five rows, four projects with three spaces of 4 between them, and the extra row, which stays
  // because the total is 5: 318.
  EXPECT_EQ(state.panel_height(), 32u * 5 + 20 * 4 + 46 + 12 + 20);
  state.dragging = true;
  EXPECT_EQ(state.panel_height(), 42u);
  EXPECT_TRUE(state.snapshot().compact);

  // Also ends the drag, which submit leaves alone and which would hold the height at 42.
  state = {};
  DesktopPetTaskPanelInput many{.total = 20, .completed = 0, .expanded = true};
  for (int i = 0; i < 20; ++i) many.items.push_back(item(std::to_string(i), "t"));
  state.submit(many);
  state.set_overflow_expanded(true);
  EXPECT_EQ(state.panel_height(), 360u);

  // Exactly three tasks, the largest list without overflow: submit clears the flag and the request
  // to set it has no effect.
  state.submit({.items = {item("1", "a"), item("2", "b"), item("3", "c")},
                .total = 3,
                .completed = 0,
                .expanded = true});
  state.set_overflow_expanded(true);
  EXPECT_FALSE(state.overflow_expanded);
}

TEST(TaskPanel, DismissRemovesOnlyAFinishedTask) {
  PetState state;
  state.submit({.items = {item("w", "a"), item("s", "b", "p", "success")},
                .total = 2,
                .completed = 1,
                .expanded = true});
  // The key matches, but the task is still working.
  EXPECT_FALSE(state.dismiss_completed("w"));
  EXPECT_TRUE(state.dismiss_completed("s"));
  EXPECT_EQ(state.tasks.size(), 1u);
  EXPECT_EQ(state.total, 1u);
  EXPECT_EQ(state.completed, 0u);
  // Already removed, so a repeated dismissal reports false.
  EXPECT_FALSE(state.dismiss_completed("s"));
}

TEST(TaskPanel, DragGenerationSkipsZero) {
  PetState state;
  state.drag_generation = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(state.next_drag_generation(), 1u);
}

TEST(Geometry, ClampToTheNearestWorkArea) {
  // The areas share the edge x = 1920, which belongs to the second. The second also ends higher,
  // at 984.
  const std::vector<Rect> areas{{0, 0, 1920, 1040}, {1920, 0, 1280, 984}};
  // The centre lies at x + 56: 1900 gives 1956, on the second area, while 1850 gives 1906, on the
  // first, where x is held to 1920 - 112 = 1808. The lowest y on the second area is 984 - 120 =
  // 864.
  struct Case {
    std::int32_t x, y;
    PetWindowPosition expected;
  } cases[] = {
      {100, 100, {100, 100}},      // inside
      {1900, 500, {1920, 500}},    // centre on the second screen
      {1850, 500, {1808, 500}},    // centre on the first
      {-500, -500, {0, 0}},        // far off, nearest is the first
      {5000, 2000, {3088, 864}},   // far off to the right
      {2147483000, 0, {3088, 0}},  // no overflow near the limits
  };
  for (const auto& c : cases) {
    // x differs in every case, so printing it identifies the one that failed.
    EXPECT_EQ(clamp_to_nearest_work_area(c.x, c.y, 112, 120, areas), c.expected) << c.x;
  }
  EXPECT_EQ(clamp_to_nearest_work_area(-7, 9, 112, 120, {}), (PetWindowPosition{-7, 9}));
  // A centre in the gap, 51 pixels from either area: the one it overlaps more wins, wherever it
  // stands in the list.
  EXPECT_EQ(
      clamp_to_nearest_work_area(994, 100, 112, 120, {{1101, 0, 1000, 1000}, {0, 0, 1000, 1000}}),
      (PetWindowPosition{888, 100}));
  // A window larger than the area takes its top left corner.
  EXPECT_EQ(clamp_to_nearest_work_area(50, 50, 500, 500, {{0, 0, 100, 100}}),
            (PetWindowPosition{0, 0}));
}

TEST(Geometry, PanelSideFallsBackToTheRoomierOne) {
  const Rect area{0, 0, 1000, 800};
  // Close to the top: above there are 20 - 10 - 16 = -6 pixels, below 634, so the panel of 100 has
  // to change sides.
  const Rect pet{400, 20, 112, 120};
  auto place = place_task_panel(pet, 296, 100, area, 16, 10, Placement::Above, false);
  EXPECT_EQ(place.side, Placement::Below);
  // x is 400 + 56 - 148 = 308, and y is the pet's lower edge at 140 plus the gap.
  EXPECT_EQ(place.position, (PetWindowPosition{308, 150}));
  // The same lack of room, but a fixed side is not given up.
  EXPECT_EQ(place_task_panel(pet, 296, 100, area, 16, 10, Placement::Above, true).side,
            Placement::Above);
  // Neither side holds a panel of 200: there are 134 pixels above and -6 below, so the roomier one
  // wins over the preferred one.
  const Rect tall_area{0, 0, 1000, 300};
  EXPECT_EQ(
      place_task_panel({400, 160, 112, 120}, 296, 200, tall_area, 16, 10, Placement::Below, false)
          .side,
      Placement::Above);
  // The panel stays inside the margin.
  EXPECT_EQ(place_task_panel({0, 400, 112, 120}, 296, 100, area, 16, 10, Placement::Above, false)
                .position.x,
            16);
}

TEST(Geometry, FollowFlipsOnlyAfterTheThreshold) {
  PetState state;
  state.tasks.push_back(item("1", "a"));
  state.panel_shown = true;
  state.follow_geometry = FollowGeometry{.work_area = {0, 0, 1000, 800},
                                         .pet_width = 112,
                                         .pet_height = 120,
                                         .panel_width = 296,
                                         .panel_height = 42,
                                         .margin = 16,
                                         .gap = 10,
                                         .flip_threshold = 12};
  // Without a previous position the first move would count no travel.
  state.last_pet_position = PetWindowPosition{400, 400};
  // Eleven pixels up, one short of the threshold.
  auto step = follow_pet(state, {400, 389});
  EXPECT_EQ(step.action, FollowStep::Action::Move);
  EXPECT_FALSE(step.side_changed);
  EXPECT_EQ(state.vertical_travel, -11);
  // One more pixel brings the sum to -12 and flips the panel below the pet, at y = 388 + 120 + 10
  // = 518.
  step = follow_pet(state, {400, 388});
  EXPECT_TRUE(step.side_changed);
  EXPECT_EQ(state.placement, Placement::Below);
  EXPECT_EQ(step.place.position, (PetWindowPosition{308, 518}));

  // Dragged by the panel, the pet goes down 312 pixels, far beyond the threshold, and the side
  // still holds although there is no room below.
  state.drag_source = DragSource::TaskPanel;
  follow_pet(state, {400, 700});
  EXPECT_EQ(state.placement, Placement::Below);
  // The centre at x 5056 is outside the measured area, so the stored geometry no longer applies.
  EXPECT_EQ(follow_pet(state, {5000, 700}).action, FollowStep::Action::Layout);
  state.panel_shown = false;
  // Back inside the area, but a hidden panel needs no move.
  EXPECT_EQ(follow_pet(state, {400, 300}).action, FollowStep::Action::Nothing);
}

}  // namespace
}  // namespace pelmora::pet
