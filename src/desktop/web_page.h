#pragma once

#include <QWebEnginePage>

#include "desktop/web_engine.h"

namespace pelmora::desktop {

/// A page that never shows anything but the application's own documents, which is what keeps the
/// bridge from everyone else. Links for a new window go to the system's browser.
class WebPage final : public QWebEnginePage {
 public:
  WebPage(const WebProfile& profile, const platform::Environment& environment, QObject* parent);

 private:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  /// Chromium commits "about:blank" without asking: such a document is left at once.
  void return_to_own_document(const QUrl& url);

  const WebProfile& profile_;
  /// The application's document that the page showed last.
  QUrl own_url_;
};

}  // namespace pelmora::desktop
