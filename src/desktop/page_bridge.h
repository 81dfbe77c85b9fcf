#pragma once

#include <QObject>
#include <string>

#include "core/ipc/dispatcher.h"
#include "core/product/product.h"
#include "desktop/ui_thread.h"
#include "desktop/web_engine.h"

class QWebEnginePage;

namespace pelmora::desktop {

/// The shell's end of one page's bridge; page_host.js is the other. Arguments, answers and
/// payloads cross as JSON text, so that no number is rounded on the way.
class PageBridge final : public QObject {
  Q_OBJECT

 public:
  /// Puts the bridge into every document that `page` loads, and answers only while the page shows
  /// one of `profile`'s own. The page owns it.
  PageBridge(QWebEnginePage& page, const WebProfile& profile, std::string window,
             const Product& product, ipc::Dispatcher& dispatcher, UiThread& ui);

  /// Is answered once, by `replied` with the same `id`.
  Q_INVOKABLE void call(const QString& id, const QString& command, const QString& arguments);

 Q_SIGNALS:
  void replied(const QString& id, bool ok, const QString& json);
  void emitted(const QString& event, const QString& payload);

 private:
  QWebEnginePage& page_;
  const WebProfile& profile_;
  const std::string window_;
  ipc::Dispatcher& dispatcher_;
  UiThread& ui_;
};

}  // namespace pelmora::desktop
