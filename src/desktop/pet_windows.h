#pragma once

#include <QPoint>
#include <QPointer>
#include <functional>
#include <optional>

#include "core/ipc/dispatcher.h"
#include "desktop/ui_thread.h"
#include "desktop/window_set.h"
#include "features/pet/windows.h"

namespace pelmora::desktop {

class PetDrag;

/// Where the pointer last went down, in any window of the application. On the UI thread.
class PressTracker final : public QObject {
 public:
  PressTracker();
  std::optional<QPoint> last() const { return last_; }

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::optional<QPoint> last_;
};

/// The pet's two windows over the shell's. Thread-safe: from the UI thread a call runs at once,
/// from any other it waits for the UI thread, so that a step that the UI thread itself runs (the
/// panel following the pet) never waits for itself.
class PetWindows final : public pet::PetWindows {
 public:
  struct Hooks {
    /// The overlay moved to this outer position, physical pixels. On the UI thread.
    std::function<void(pet::PetWindowPosition)> overlay_moved;
    /// The user closed the overlay, which is hidden instead. On the UI thread.
    std::function<void()> overlay_closed;
  };

  /// Create it on the UI thread; `windows`, `ui` and `dispatcher` must outlive it.
  PetWindows(WindowSet& windows, UiThread& ui, ipc::Dispatcher& dispatcher, Hooks hooks)
      : windows_(windows), ui_(ui), dispatcher_(dispatcher), hooks_(std::move(hooks)) {}
  /// Ends a drag in progress. On the UI thread, before the windows go.
  ~PetWindows() override;

  bool exists(pet::PetWindow window) override;
  Result<> create(pet::PetWindow window, std::uint32_t width, std::uint32_t height) override;
  Result<> show(pet::PetWindow window) override;
  Result<> hide(pet::PetWindow window) override;
  bool visible(pet::PetWindow window) override;
  Result<> set_size(pet::PetWindow window, std::uint32_t width, std::uint32_t height) override;
  Result<> move_to(pet::PetWindow window, pet::PetWindowPosition position) override;
  Result<pet::PetWindowPosition> outer_position(pet::PetWindow window) override;
  Result<pet::PhysicalSize> outer_size(pet::PetWindow window) override;
  Result<double> scale_factor(pet::PetWindow window) override;
  Result<std::vector<pet::Monitor>> monitors() override;
  std::optional<pet::Monitor> current_monitor(pet::PetWindow window) override;
  std::optional<pet::Monitor> primary_monitor() override;
  /// Moves the overlay with the pointer, and from any thread but the UI thread returns only once
  /// the button is released, so that the end of the drag sees where the pet was put.
  Result<> start_drag(pet::PetWindow window) override;
  Result<> emit(pet::PetWindow window, std::string_view event, std::string payload) override;

 private:
  template <class T, class Job>
  Result<T> on_ui(Job job);
  /// On the UI thread: the window, or a failure naming it.
  Result<WebWindow*> find(pet::PetWindow window) const;

  WindowSet& windows_;
  UiThread& ui_;
  ipc::Dispatcher& dispatcher_;
  const Hooks hooks_;
  PressTracker presses_;
  QPointer<PetDrag> drag_;
};

}  // namespace pelmora::desktop
