#include "desktop/window_set.h"

#include "desktop/model/access.h"
#include "desktop/qt_text.h"

namespace pelmora::desktop {

WebWindow& WindowSet::open(const std::string& label, std::string_view page,
                           ipc::Dispatcher& dispatcher) {
  Entry& entry = windows_[label];
  entry.window = std::make_unique<WebWindow>(profile_, setup_.environment);
  entry.bridge = new PageBridge(*entry.window->page(), profile_, label, setup_.product, dispatcher,
                                ui_, *storage_copy_);
  entry.window->on_focus_change([this, label](bool focused) {
    if (label == kMainWindow) main_in_front_ = focused;
    emit_to(label, "window-focus-changed", focused);
  });
  entry.window->load(profile_.url_of(page));
  return *entry.window;
}

void WindowSet::deliver(ipc::Event event) {
  ui_.post([this, event = std::move(event)] {
    for (const auto& [label, entry] : windows_) {
      if (event.window && event.window != label) continue;
      Q_EMIT entry.bridge->emitted(to_qt(event.name), to_qt(event.payload));
    }
  });
}

}  // namespace pelmora::desktop
