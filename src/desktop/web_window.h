#pragma once

#include <QWebEngineView>
#include <functional>

#include "desktop/web_engine.h"

namespace pelmora::desktop {

/// A top-level window that is all page, without a browser's habits. Closing it only hides it: the
/// page lives on.
class WebWindow final : public QWebEngineView {
 public:
  WebWindow(const WebProfile& profile, const platform::Environment& environment);

  /// `handler` hears whether the window is now visible and has the input focus.
  void on_focus_change(std::function<void(bool)> handler) { on_focus_change_ = std::move(handler); }

  /// Shows, restores and focuses the window.
  void bring_forward();
  /// Within the work area of its screen.
  void center();
  /// Where the window's outer top left corner is on the desktop, in physical pixels. For a window
  /// without frame, on X11, the window server is asked: once such a window has been hidden and
  /// shown again, Qt can take its place inside the window manager's frame for its place on the
  /// desktop.
  QPoint screen_position() const;

 private:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* child, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

  std::function<void(bool)> on_focus_change_;
  bool focused_ = false;
};

}  // namespace pelmora::desktop
