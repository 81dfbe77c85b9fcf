#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/setup.h"
#include "core/ipc/event_sink.h"
#include "desktop/page_bridge.h"
#include "desktop/web_window.h"

namespace pelmora::desktop {

/// The application's windows by label, and the way of events into their pages. Events may be
/// emitted from any thread; the rest is for the UI thread, unless it says otherwise.
class WindowSet final : public ipc::EventSink {
 public:
  /// `setup` must outlive this.
  WindowSet(const Setup& setup, UiThread& ui)
      : setup_(setup), ui_(ui), profile_(setup.product, setup.folders, setup.environment) {}

  /// Where the pages' local storage is kept as well; set before the first window opens.
  void keep_local_storage_in(SettingsStore& copy) { storage_copy_ = &copy; }

  /// Makes a window, still hidden, that loads `page` and sends its calls to `dispatcher`.
  WebWindow& open(const std::string& label, std::string_view page, ipc::Dispatcher& dispatcher);

  /// The window must have been opened.
  WebWindow& operator[](const std::string& label) const { return *windows_.at(label).window; }
  /// None when there is no such window, or no longer.
  WebWindow* find(const std::string& label) const {
    const auto entry = windows_.find(label);
    return entry == windows_.end() ? nullptr : entry->second.window.get();
  }

  /// Sends `payload`, compact JSON text that is already written, to the page of one window.
  /// Thread-safe.
  void emit_text_to(std::string_view window, std::string_view name, std::string payload) {
    deliver({ipc::EventName(name), std::move(payload), std::string(window)});
  }

  /// Whether the main window is visible and has the input focus. Thread-safe.
  bool main_in_front() const { return main_in_front_; }

  void destroy_all() { windows_.clear(); }

 private:
  struct Entry {
    std::unique_ptr<WebWindow> window;
    /// Owned by the window's page.
    PageBridge* bridge;
  };

  void deliver(ipc::Event event) override;

  const Setup& setup_;
  UiThread& ui_;
  const WebProfile profile_;
  SettingsStore* storage_copy_ = nullptr;
  std::atomic<bool> main_in_front_ = false;
  std::map<std::string, Entry> windows_;
};

}  // namespace pelmora::desktop
