#pragma once

// The two pet windows as the pet's back end sees them. The shell implements this over its real
// windows; positions and monitor rectangles are physical pixels, sizes given to `create` and
// `set_size` logical ones.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "features/pet/geometry.h"

namespace pelmora::pet {

enum class PetWindow { Overlay, TaskPanel };

struct Monitor {
  Rect bounds;
  Rect work_area;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// Calls may come from any thread.
class PetWindows {
 public:
  virtual ~PetWindows() = default;

  virtual bool exists(PetWindow window) = 0;
  /// Makes the window, hidden, transparent, undecorated, always on top, without a taskbar button
  /// and without taking the focus. The task panel also never takes the focus.
  virtual Result<> create(PetWindow window, std::uint32_t width, std::uint32_t height) = 0;
  virtual Result<> show(PetWindow window) = 0;
  virtual Result<> hide(PetWindow window) = 0;
  virtual bool visible(PetWindow window) = 0;
  virtual Result<> set_size(PetWindow window, std::uint32_t width, std::uint32_t height) = 0;
  virtual Result<> move_to(PetWindow window, PetWindowPosition position) = 0;
  virtual Result<PetWindowPosition> outer_position(PetWindow window) = 0;
  virtual Result<PhysicalSize> outer_size(PetWindow window) = 0;
  virtual Result<double> scale_factor(PetWindow window) = 0;

  virtual Result<std::vector<Monitor>> monitors() = 0;
  /// The monitor that shows most of the window.
  virtual std::optional<Monitor> current_monitor(PetWindow window) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;

  /// Moves the window with the pointer until the button is released.
  virtual Result<> start_drag(PetWindow window) = 0;
  /// `payload` is compact JSON text, so that a record keeps its own order of keys.
  virtual Result<> emit(PetWindow window, std::string_view event, std::string payload) = 0;
};

}  // namespace pelmora::pet
