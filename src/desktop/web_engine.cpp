/*
 * Sets up the web engine in two steps: first the process-wide switches and the custom scheme, then
 * a profile whose pages come from that scheme or from a development server. With the scheme, a
 * request goes to a handler that looks its path up in an asset source and answers with the bytes,
 * or fails as not found. The origin chosen in the profile's constructor is what the later URL
 * checks compare with.
 */
#include "desktop/web_engine.h"

#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "core/json/json.h"
#include "desktop/embedded_ui.h"
#include "desktop/model/content_policy.h"
#include "desktop/qt_text.h"

namespace pelmora::desktop {
namespace {

constexpr char kScheme[] = "pelmora";
constexpr char kOwnOrigin[] = "pelmora://localhost";
constexpr char kDevelopmentServer[] = "http://localhost:1420";

constexpr char kFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
/// The page supervises the gateway and the phone link, mostly while nobody sees it.
constexpr char kNeverThrottle[] =
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows";

class AssetHandler final : public QWebEngineUrlSchemeHandler {
 public:
  AssetHandler(AssetSource source, std::string policy, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent),
        source_(std::move(source)),
        policy_(std::move(policy)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    // Only the path picks the asset, so windows that differ in their query get the same file.
    const auto asset = serve_asset(source_, job->requestUrl().path().toStdString(), policy_);
    if (!asset) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    // The engine reads the body after this method has returned, so the buffer belongs to the job
    // and goes with it.
    auto* body = new QBuffer(job);
    body->setData(QByteArray::fromStdString(asset->bytes));
    job->reply(to_qt(asset->media_type).toLatin1(), body);
  }

 private:
  const AssetSource source_;
  const std::string policy_;
};

/// The development server's pages do not pass through our hands, so they get their policy late.
QWebEngineScript policy_script(const std::string& policy) {
  QWebEngineScript script;
  script.setInjectionPoint(QWebEngineScript::DocumentReady);
  // As JSON text the policy is a quoted JavaScript string, so the quotes inside it cannot end the
  // literal.
  script.setSourceCode(
      to_qt("document.head.append(Object.assign(document.createElement('meta'), "
            "{httpEquiv: 'Content-Security-Policy', content: " +
            json::to_text(policy) + "}))"));
  return script;
}

}  // namespace

void prepare_web_engine(const Product& product) {
  // Whoever can attach a debugger can call every command, so a release takes no outside switches.
  if (!product.development) {
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    qunsetenv(kFlagsVariable);
  }
  // Appended, so that in development the flags from outside stay in force beside these.
  qputenv(kFlagsVariable, qgetenv(kFlagsVariable) + ' ' + kNeverThrottle);

  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

WebProfile::WebProfile(const Product& product, const platform::Folders& folders,
                       const platform::Environment& environment)
    : engine_(std::make_unique<QWebEngineProfile>("webview")), origin_(kOwnOrigin) {
  engine_->setPersistentStoragePath(to_qt(to_utf8(folders.local_data / "webview")));
  engine_->setCachePath(to_qt(to_utf8(folders.cache / "webview")));
  engine_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  engine_->settings()->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);

  const auto replacement = product.development ? environment.get_path("PELMORA_UI") : std::nullopt;
  if (replacement == "server") {
    origin_ = QUrl(kDevelopmentServer);
    engine_->scripts()->insert(policy_script(content_policy(product, PlainLoopback::Allowed)));
    return;
  }
  auto source = replacement ? folder_assets(*replacement) : embedded_assets(embedded_ui());
  // Installing a handler does not pass on its ownership, so the profile is made its parent.
  engine_->installUrlSchemeHandler(
      kScheme, new AssetHandler(std::move(source), content_policy(product, PlainLoopback::Refused),
                                engine_.get()));
}

// Defined here because destroying the unique_ptr needs the complete QWebEngineProfile, which the
// header only declares.
WebProfile::~WebProfile() = default;

QUrl WebProfile::url_of(std::string_view page) const {
  return origin_.resolved(QUrl("/" + to_qt(page)));
}

bool WebProfile::is_own(const QUrl& url) const {
  // The authority includes the port, so another server on localhost is not taken for the one on
  // port 1420.
  return url.scheme() == origin_.scheme() && url.authority() == origin_.authority();
}

bool WebProfile::is_own_document(const QUrl& url) const {
  return is_own(url) && url.path() == url_of(kDocument).path();
}

}  // namespace pelmora::desktop
