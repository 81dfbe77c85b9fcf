/*
 * Tests the pet's placement, dragging, task panel and commands against windows kept in memory. The
 * Pet, the settings store and the DesktopPet are the real classes, working in the fixture's
 * folder, so a test can check what was saved as well as what was shown. Tests act through
 * DesktopPet or through commands by name, then read the window records, the events sent and the
 * settings. Many expected positions are written as sums, so that each part can be traced to a
 * size, margin or gap of the layout.
 */
#include "features/pet/desktop_pet.h"

#include <filesystem>
#include <map>

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "core/ipc/testing/call.h"
#include "core/json/json.h"
#include "features/codex/sessions/rollout.h"
#include "features/codex/sessions/testing/codex_sessions_fixture.h"
#include "features/pet/commands.h"
#include "support/expect.h"

namespace pelmora::pet {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// Windows on one screen of 1920 × 1080 with a 40 pixel taskbar, at a scale of 1.
class FakeWindows final : public PetWindows {
 public:
  // Tests also write the position directly, to play the part of a user dragging the window.
  struct Window {
    bool visible = false;
    PetWindowPosition position;
    std::uint32_t width = 0, height = 0;
  };

  // A window exists once create has run. The other calls that look one up use at, which throws for
  // a missing window, so code that forgets to create or check first fails its test.
  bool exists(PetWindow window) override { return windows.contains(window); }
  Result<> create(PetWindow window, std::uint32_t width, std::uint32_t height) override {
    // New windows start hidden at (10, 10), a place that no test expects, so a right position
    // proves that the window was moved there.
    windows[window] = {false, {10, 10}, width, height};
    return {};
  }
  Result<> show(PetWindow window) override { return set_visible(window, true); }
  Result<> hide(PetWindow window) override { return set_visible(window, false); }
  bool visible(PetWindow window) override { return windows.at(window).visible; }
  Result<> set_size(PetWindow window, std::uint32_t width, std::uint32_t height) override {
    windows.at(window).width = width;
    windows.at(window).height = height;
    return {};
  }
  Result<> move_to(PetWindow window, PetWindowPosition position) override {
    // A window manager that has not made the overlay's move yet when it is next asked.
    if (window == PetWindow::Overlay && overlay_moves_late) return {};
    windows.at(window).position = position;
    return {};
  }
  Result<PetWindowPosition> outer_position(PetWindow window) override {
    return windows.at(window).position;
  }
  Result<PhysicalSize> outer_size(PetWindow window) override {
    return PhysicalSize{windows.at(window).width, windows.at(window).height};
  }
  // At a scale of 1 logical and physical sizes are equal, so expected positions can use the
  // layout's constants as they are.
  Result<double> scale_factor(PetWindow) override { return 1.0; }
  Result<std::vector<Monitor>> monitors() override { return std::vector{screen}; }
  std::optional<Monitor> current_monitor(PetWindow) override { return screen; }
  std::optional<Monitor> primary_monitor() override { return screen; }
  // Returns at once, so a test moves the overlay itself and then ends the drag. The attempt is
  // counted even when it is refused.
  Result<> start_drag(PetWindow) override {
    ++drags;
    if (refuse_drag) return fail("no pointer grab");
    return {};
  }
  Result<> emit(PetWindow window, std::string_view event, std::string payload) override {
    events.push_back({window, std::string(event), std::move(payload)});
    return {};
  }

  // Shared by show and hide; like the other lookups it needs the window to exist.
  Result<> set_visible(PetWindow window, bool visible) {
    windows.at(window).visible = visible;
    return {};
  }

  // The bounds and the work area differ at the bottom, which lets a test put the pet on the screen
  // yet outside the work area.
  Monitor screen{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
  std::map<PetWindow, Window> windows;
  int drags = 0;
  bool refuse_drag = false;
  bool overlay_moves_late = false;
  // The payload is kept as text, so a test can check the order of the keys too.
  struct Sent {
    PetWindow window;
    std::string name;
    std::string payload;
  };
  std::vector<Sent> events;
};

// The title comes from the key, there is no thread hash, and the update time is fixed at 1, which
// makes the JSON of a snapshot predictable.
DesktopPetTaskPanelItem task(std::string key, std::string state, std::string project = "p") {
  return {key, "task " + key, project, std::nullopt, state, 1};
}

class DesktopPetTest : public ::testing::Test, protected codex::CodexSessionsFixture {
 protected:
  // Both groups of commands go into one registry, so a test can call a command by name and see its
  // effect on the same objects that it reads directly.
  DesktopPetTest() {
    register_commands(commands_, pet_);
    register_window_commands(commands_, desktop_);
  }

  SettingsStore& settings() { return settings_; }
  FakeWindows::Window& overlay() { return windows_.windows.at(PetWindow::Overlay); }
  FakeWindows::Window& panel() { return windows_.windows.at(PetWindow::TaskPanel); }

  // The order matters: pet_ refers to settings_, and desktop_ refers to pet_ and windows_.
  // commands_ comes last and is therefore destroyed first, before the objects its handlers use.
  SettingsStore settings_{fixture_.root() / "settings.json"};
  Pet pet_{settings_, sessions_};
  FakeWindows windows_;
  std::vector<std::string> opened_;
  // Opening a thread only records its id, so tests can check which threads were asked for and how
  // often.
  DesktopPet desktop_{pet_, windows_, [this](std::string_view id) -> Result<> {
                        opened_.emplace_back(id);
                        return {};
                      }};
  ipc::Commands commands_;
};

TEST_F(DesktopPetTest, SwitchingOnShowsThePetInTheCornerAndOffHidesBoth) {
  // With nothing saved the pet counts as off, so restore must not even create the window.
  EXPECT_EQ(must(desktop_.status()).enabled, false);
  desktop_.restore();
  EXPECT_FALSE(windows_.exists(PetWindow::Overlay));

  const auto on = must(desktop_.set_enabled(true));
  EXPECT_TRUE(on.enabled && on.visible);
  // That is (1780, 872): the work area's bottom right corner less the pet's size and the corner
  // distances.
  EXPECT_EQ(overlay().position, (PetWindowPosition{1920 - 112 - 28, 1040 - 120 - 48}));
  // The panel has been created by now, or panel() would throw, but without tasks it stays hidden.
  EXPECT_FALSE(panel().visible);
  EXPECT_EQ(must(settings().get(kEnabledKey)), json::Value(true));

  const auto off = must(desktop_.set_enabled(false));
  EXPECT_FALSE(off.enabled || off.visible);
  EXPECT_FALSE(overlay().visible);
}

TEST_F(DesktopPetTest, RestoreKeepsASavedPlaceInsideTheWorkArea) {
  ASSERT_TRUE(settings().put(kEnabledKey, json::Value(true)));
  // The centre is on the screen, the bottom under the taskbar.
  ASSERT_TRUE(desktop_pet_save_position(settings(), {500, 1000}));
  desktop_.restore();
  EXPECT_TRUE(overlay().visible);
  // The centre (556, 1060) is on the screen, so the place is kept but clamped to 1040 - 120 = 920.
  // The next check shows that the clamped place replaced the saved one.
  EXPECT_EQ(overlay().position, (PetWindowPosition{500, 920}));
  EXPECT_EQ(desktop_pet_read_position(settings()), (PetWindowPosition{500, 920}));
}

TEST_F(DesktopPetTest, RestoreIgnoresAPlaceOffEveryScreenAndTheArrayFormReads) {
  ASSERT_TRUE(settings().put(kEnabledKey, json::Value(true)));
  ASSERT_TRUE(settings().put(kPositionKey, must(json::parse("[5000, 5000]"))));
  EXPECT_EQ(desktop_pet_read_position(settings()), (PetWindowPosition{5000, 5000}));
  desktop_.restore();
  // The centre of a pet at (5000, 5000) is on no monitor, so the pet goes to the default corner,
  // 1920 - 112 - 28 = 1780 by 1040 - 120 - 48 = 872.
  EXPECT_EQ(overlay().position, (PetWindowPosition{1780, 872}));
}

TEST_F(DesktopPetTest, ThePanelShowsTasksAboveThePetWhileItIsOn) {
  const DesktopPetTaskPanelInput input{.items = {task("a", "working"), task("b", "success")},
                                       .total = 2,
                                       .completed = 1,
                                       .expanded = true};
  // While the pet is off the answer is a hidden panel, but the tasks are kept, as the snapshot
  // after it shows.
  EXPECT_EQ(must(desktop_.update_task_panel(input)), (DesktopPetTaskPanelLayout{false}));
  EXPECT_EQ(pet_.snapshot().items.size(), 2u);

  must(desktop_.set_enabled(true));
  const auto layout = must(desktop_.update_task_panel(input));
  EXPECT_TRUE(layout.visible);
  EXPECT_EQ(layout.placement, Placement::Above);
  EXPECT_TRUE(panel().visible);
  // Two tasks give a height of 130, which the expected y below subtracts along with the gap.
  EXPECT_EQ(panel().height, 32u * 2 + 20 + 46);
  // Centred on the pet as far as the margin lets it.
  EXPECT_EQ(panel().position, (PetWindowPosition{1920 - 16 - 296, 872 - 10 - 130}));
  ASSERT_FALSE(windows_.events.empty());
  EXPECT_EQ(windows_.events.back().name, kTaskPanelEvent);
  // The page is told in the record's own order of keys.
  EXPECT_EQ(windows_.events.back().payload,
            R"({"items":[{"key":"a","title":"task a","projectName":"p","threadHash":null,)"
            R"("state":"working","updatedAtMs":1},{"key":"b","title":"task b","projectName":"p",)"
            R"("threadHash":null,"state":"success","updatedAtMs":1}],"total":2,"completed":1,)"
            R"("expanded":true,"overflowExpanded":false,"compact":false,"placement":"above"})");

  // The panel goes with the pet, and below it once the pet went up.
  desktop_.follow({1000, 500});
  // The panel is centred at 1000 + 56 - 148 = 908 and sits below the pet at 500 + 120 + 10 = 630.
  // The side has flipped, so the page must have been sent a new snapshot.
  EXPECT_EQ(panel().position, (PetWindowPosition{1000 + 56 - 148, 500 + 120 + 10}));
  EXPECT_EQ(windows_.events.back().name, kTaskPanelEvent);
  // With the pet's centre above the screen the panel is laid out anew, beside the pet where it
  // went, though the window server still has the pet where it was.
  desktop_.follow({1000, -100});
  EXPECT_EQ(panel().position, (PetWindowPosition{1000 + 56 - 148, -100 + 120 + 10}));

  must(desktop_.set_task_panel_expanded(false));
  // Collapsed, the panel is 42 high whatever it was before. The last event is the one for the
  // overlay, sent after the panel's own snapshot.
  EXPECT_EQ(panel().height, 42u);
  EXPECT_EQ(windows_.events.back().name, kPanelExpandedEvent);
  EXPECT_EQ(windows_.events.back().payload, "false");

  // An empty input takes the last tasks away, which hides the panel although the pet is still on.
  must(desktop_.update_task_panel({}));
  EXPECT_FALSE(panel().visible);
}

TEST_F(DesktopPetTest, ExpandingAnEmptyPanelKeepsTheChoiceAndTellsThePet) {
  must(desktop_.set_enabled(true));
  must(desktop_.update_task_panel({.items = {task("a", "working")}, .total = 1, .expanded = true}));
  ASSERT_TRUE(panel().visible);
  must(desktop_.update_task_panel({}));
  // Clearing the events here lets the size check below prove that nothing but the expansion was
  // sent.
  windows_.events.clear();

  EXPECT_EQ(must(desktop_.set_task_panel_expanded(true)), (DesktopPetTaskPanelLayout{false}));
  EXPECT_TRUE(pet_.snapshot().expanded);
  EXPECT_FALSE(panel().visible);
  // With no tasks the layout returns before it sends a panel snapshot, so the one event is the
  // message to the overlay.
  ASSERT_EQ(windows_.events.size(), 1u);
  EXPECT_EQ(windows_.events[0].window, PetWindow::Overlay);
  EXPECT_EQ(windows_.events[0].name, kPanelExpandedEvent);
  EXPECT_EQ(windows_.events[0].payload, "true");
}

TEST_F(DesktopPetTest, ADragEndsInsideTheScreenAndIsSaved) {
  must(desktop_.set_enabled(true));
  must(desktop_.start_dragging(DragSource::Pet));
  EXPECT_EQ(windows_.drags, 1);
  EXPECT_TRUE(pet_.with_state([](PetState& state) { return state.dragging; }));
  // Stands in for the drag: 60 pixels of the pet hang over the left edge, and the finish must
  // bring x back to 0 and save it.
  overlay().position = {-60, 300};
  must(desktop_.set_dragging(false, DragSource::Pet));
  EXPECT_EQ(overlay().position, (PetWindowPosition{0, 300}));
  EXPECT_EQ(desktop_pet_read_position(settings()), (PetWindowPosition{0, 300}));

  // A finish of no drag changes nothing.
  overlay().position = {-60, 300};
  // The drag is already over, so the finish returns early and the pet stays at -60. Had it run in
  // full, x would be 0 again.
  must(desktop_.set_dragging(false, DragSource::Pet));
  EXPECT_EQ(overlay().position, (PetWindowPosition{-60, 300}));

  windows_.refuse_drag = true;
  const auto refused = desktop_.start_dragging(DragSource::TaskPanel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kUpdateFailure);
  // start_dragging sets the flag before it asks the window, so this checks that a refusal clears
  // it again.
  EXPECT_FALSE(pet_.with_state([](PetState& state) { return state.dragging; }));
}

TEST_F(DesktopPetTest, APetDraggedAboveTheScreenHasItsPanelBesideWhereItIsPutBack) {
  must(desktop_.set_enabled(true));
  must(desktop_.update_task_panel({.items = {task("a", "working")}, .total = 1, .expanded = true}));
  must(desktop_.start_dragging(DragSource::Pet));
  overlay().position = {1000, -100};
  // From here move_to leaves the overlay where it is, as if the move were still under way. The
  // window goes on reporting y as -100 although the pet has been sent to 0.
  windows_.overlay_moves_late = true;
  must(desktop_.set_dragging(false, DragSource::Pet));
  EXPECT_EQ(desktop_pet_read_position(settings()), (PetWindowPosition{1000, 0}));
  // The panel's y is 0 + 120 + 10 = 130, worked out from the place the pet was sent to and not
  // from the -100 still reported.
  EXPECT_EQ(panel().position, (PetWindowPosition{1000 + 56 - 148, 0 + 120 + 10}));
}

TEST_F(DesktopPetTest, ClosingThePetSwitchesItOff) {
  must(desktop_.set_enabled(true));
  desktop_.disable_after_close();
  EXPECT_FALSE(must(desktop_.status()).enabled);
}

TEST_F(DesktopPetTest, AFailedSaveAfterClosingLogsItsCauseAndTheUsersText) {
  must(desktop_.set_enabled(true));
  // A folder in the file's place: the store still reads from memory, but cannot save.
  std::filesystem::remove(fixture_.root() / "settings.json");
  // The store writes to this path, so a folder of the same name makes the save fail while reading
  // the enabled state goes on working.
  std::filesystem::create_directory(fixture_.root() / "settings.json");
  ::testing::internal::CaptureStderr();
  desktop_.disable_after_close();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The text between the two checks holds the store's own cause, which depends on the system, so
  // only the start and the end are compared.
  EXPECT_THAT(log, ::testing::StartsWith("[desktop_pet] save enabled state: "));
  EXPECT_THAT(log, ::testing::EndsWith(fmt::format(
                       "[desktop_pet] disable overlay after close: {}\n", kUpdateFailure)));
}

TEST_F(DesktopPetTest, OpeningAFinishedTaskTakesItOffThePanel) {
  must(desktop_.set_enabled(true));
  // open_task is given the hash apart from the task key, so both tasks can open the same thread
  // though their own records have no hash.
  const std::string hash = codex::rollout_thread_hash(fixture_.visible_thread());
  must(desktop_.update_task_panel({.items = {task("w", "working"), task("s", "success")},
                                   .total = 2,
                                   .completed = 1,
                                   .expanded = true}));
  ASSERT_TRUE(desktop_.open_task(hash, "w"));
  // Task w is still working, so opening it leaves both tasks on the panel.
  EXPECT_EQ(pet_.snapshot().items.size(), 2u);
  ASSERT_TRUE(desktop_.open_task(hash, "s"));
  EXPECT_THAT(opened_, ElementsAre(fixture_.visible_thread(), fixture_.visible_thread()));
  const auto left = pet_.snapshot();
  EXPECT_EQ(left.items.size(), 1u);
  // Dismissing s lowers both counts with the list: the total from 2 to 1 and the completed from 1
  // to 0.
  EXPECT_EQ(left.total, 1u);
  EXPECT_EQ(left.completed, 0u);
  EXPECT_TRUE(std::ranges::any_of(windows_.events, [](const auto& sent) {
    return sent.name == kTaskDismissedEvent && sent.payload == R"("s")";
  }));

  // One hash matches no thread, and the other is the right one cut to seven characters, so a
  // prefix must not be enough to open a thread.
  for (const std::string& unknown : {std::string("00000000"), hash.substr(0, 7)}) {
    const auto failed = desktop_.open_task(unknown, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, kOpenTaskFailure);
  }
  // Still the two threads from before: an unresolved hash must stop ahead of the opening call.
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(DesktopPetTest, CommandsReadTheirArgumentsAndAnswerRecords) {
  // A null threadId is accepted as no thread.
  const auto titles = must(ipc::call(commands_, "desktop_pet_task_titles", R"({"threadId":null})"));
  ASSERT_FALSE(titles.elements().empty());
  EXPECT_EQ(titles.elements()[0]["projectName"], json::Value("project"));
  EXPECT_EQ(must(ipc::call(commands_, "desktop_pet_active_tasks")), json::Value(json::Array{}));
  EXPECT_EQ(must(ipc::call(commands_, "desktop_pet_task_panel_snapshot")),
            must(json::parse(R"({"items":[],"total":0,"completed":0,"expanded":false,)"
                             R"("overflowExpanded":false,"compact":false,"placement":"above"})")));
  // The command stores the numbers as given, so a negative x is kept without being clamped to a
  // screen.
  must(ipc::call(commands_, "save_desktop_pet_position", R"({"x":-5,"y":7})"));
  EXPECT_EQ(desktop_pet_read_position(settings()), (PetWindowPosition{-5, 7}));
  // The coordinates are whole numbers; 1.5 is refused and not rounded.
  EXPECT_FALSE(ipc::call(commands_, "save_desktop_pet_position", R"({"x":1.5,"y":7})"));
}

TEST_F(DesktopPetTest, WindowCommandsRefuseIllTypedArgumentsAndChangeNothing) {
  // Covers a missing argument, a wrong type, a drag source in the wrong case, a negative count and
  // a missing thread hash.
  for (const auto& [command, payload] : std::initializer_list<std::pair<const char*, const char*>>{
           {"set_desktop_pet_enabled", "{}"},
           {"set_desktop_pet_enabled", R"({"enabled":"yes"})"},
           {"start_desktop_pet_dragging", R"({"source":"Pet"})"},
           {"update_desktop_pet_task_panel",
            R"({"input":{"items":[],"total":-1,"completed":0,"expanded":true}})"},
           {"open_desktop_pet_task", R"({"taskKey":"a"})"}}) {
    EXPECT_FALSE(ipc::call(commands_, command, payload)) << command << payload;
  }
  // The input may also come as an array in field order: items, total, completed, expanded. Here
  // the third value is the bad one, and the message names the argument and the command.
  EXPECT_EQ(failure_of(ipc::call(commands_, "update_desktop_pet_task_panel",
                                 R"({"input":[[],1,-1,true]})")),
            "invalid args `input` for command `update_desktop_pet_task_panel`: invalid value: "
            "integer `-1`, expected usize");
  // The refused calls must not have reached the DesktopPet: no window was made and the setting is
  // still absent, not false.
  EXPECT_FALSE(windows_.exists(PetWindow::Overlay));
  EXPECT_EQ(must(settings().get(kEnabledKey)), std::nullopt);

  EXPECT_EQ(must(ipc::call(commands_, "set_desktop_pet_enabled", R"({"enabled":true})")),
            must(json::parse(R"({"enabled":true,"visible":true})")));
  // Task records are read from arrays too, in the order key, title, project, thread hash, state,
  // update time. The last check shows that the hash landed in its own field with its capitals
  // kept.
  const auto layout =
      must(ipc::call(commands_, "update_desktop_pet_task_panel",
                     R"({"input":[[["k","t","p","ABCDEF01","waiting",5]],1,0,true]})"));
  EXPECT_EQ(layout, must(json::parse(R"({"visible":true,"placement":"above"})")));
  EXPECT_EQ(pet_.snapshot().items[0].thread_hash, "ABCDEF01");
}

}  // namespace
}  // namespace pelmora::pet
