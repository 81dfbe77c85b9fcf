#include "desktop/web_page.h"

#include <QColor>
#include <QTimer>
#include <QWebEngineNewWindowRequest>

#include "core/base/log.h"
#include "core/base/time.h"
#include "core/platform/opener.h"
#include "desktop/model/access.h"

namespace pelmora::desktop {
namespace {

/// Keeps a page that crashes while it loads from taking the whole processor.
constexpr Duration kPauseAfterCrash = 2s;

void open_outside(const platform::Environment& environment, QWebEngineNewWindowRequest& request) {
  const std::string url = request.requestedUrl().toEncoded().toStdString();
  if (!request.isUserInitiated() || !check_url_to_open(url)) return;
  // On the UI thread, which must not wait for the browser.
  if (const Result<> opened = platform::open_url_unwatched(environment, url); !opened) {
    log("desktop", "cannot open a link: {}", opened.error().message);
  }
}

}  // namespace

WebPage::WebPage(const WebProfile& profile, const platform::Environment& environment,
                 QObject* parent)
    : QWebEnginePage(&profile.engine(), parent), profile_(profile) {
  connect(this, &WebPage::newWindowRequested, [&environment](QWebEngineNewWindowRequest& request) {
    open_outside(environment, request);
  });

  connect(this, &WebPage::featurePermissionRequested, [this](const QUrl& origin, Feature feature) {
    setFeaturePermission(
        origin, feature,
        feature == Notifications ? PermissionGrantedByUser : PermissionDeniedByUser);
  });

  connect(this, &WebPage::urlChanged, this, &WebPage::return_to_own_document, Qt::QueuedConnection);

  // Without its page the application supervises nothing, and a hidden window would not show that.
  connect(this, &WebPage::renderProcessTerminated,
          [this](RenderProcessTerminationStatus, int code) {
            log("desktop", "the page ended with code {}, loading it again", code);
            QTimer::singleShot(kPauseAfterCrash, this, [this] { triggerAction(Reload); });
          });
  // The page's new process starts with an opaque background, and the engine does not hand it the
  // one that was set, which a transparent window shows as a white box.
  const auto renew_background = [this] {
    const QColor background = backgroundColor();
    setBackgroundColor(background == Qt::white ? Qt::black : Qt::white);
    setBackgroundColor(background);
  };
  connect(this, &WebPage::loadStarted, this, renew_background);
  connect(this, &WebPage::loadFinished, this, renew_background);
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  return is_main_frame && profile_.is_own_document(url);
}

void WebPage::return_to_own_document(const QUrl& url) {
  if (profile_.is_own_document(url)) {
    own_url_ = url;
  } else if (!own_url_.isEmpty()) {
    log("desktop", "the page left for another document, going back to {}",
        own_url_.toDisplayString().toStdString());
    setUrl(own_url_);
  }
}

}  // namespace pelmora::desktop
