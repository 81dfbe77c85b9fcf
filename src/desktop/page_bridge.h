#pragma once

#include <QObject>
#include <string>

#include "core/ipc/dispatcher.h"
#include "core/product/product.h"
#include "core/store/settings_store.h"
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
  /// one of `profile`'s own. The page owns it. Its local storage is kept in `storage_copy` as well,
  /// and the main window's first document after a start takes back from it what the web engine
  /// had not yet written to disk.
  PageBridge(QWebEnginePage& page, const WebProfile& profile, std::string window,
             const Product& product, ipc::Dispatcher& dispatcher, UiThread& ui,
             SettingsStore& storage_copy);

  /// Is answered once, by `replied` with the same `id`.
  Q_INVOKABLE void call(const QString& id, const QString& command, const QString& arguments);

  /// The page set a key of its local storage to `value`, or removed it when not `present`.
  Q_INVOKABLE void keep(const QString& key, const QString& value, bool present);

 Q_SIGNALS:
  void replied(const QString& id, bool ok, const QString& json);
  void emitted(const QString& event, const QString& payload);

 private:
  QWebEnginePage& page_;
  const WebProfile& profile_;
  const std::string window_;
  ipc::Dispatcher& dispatcher_;
  UiThread& ui_;
  SettingsStore& storage_copy_;
};

}  // namespace pelmora::desktop
