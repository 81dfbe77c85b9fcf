#pragma once

#include <QUrl>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/environment.h"
#include "core/platform/folders.h"
#include "core/product/product.h"

class QWebEngineProfile;

namespace pelmora::desktop {

/// The one document of the UI, which every window shows with a query of its own.
inline constexpr std::string_view kDocument = "index.html";

/// Sets what the engine reads once. Call it before the `QApplication` is made.
void prepare_web_engine(const Product& product);

/// What the windows' pages share: their origin, its files and its local storage. It must outlive
/// them, and writes the local storage out when it is destroyed.
///
/// Under the development identity, PELMORA_UI replaces the embedded files: by the folder that it
/// names or, when it is "server", by Vite's development server on port 1420.
class WebProfile {
 public:
  WebProfile(const Product& product, const platform::Folders& folders,
             const platform::Environment& environment);
  ~WebProfile();

  QWebEngineProfile& engine() const { return *engine_; }

  /// The address of `page`, such as "index.html".
  QUrl url_of(std::string_view page) const;
  bool is_own(const QUrl& url) const;
  /// Whether `url` is `kDocument` of this origin, whatever its query.
  bool is_own_document(const QUrl& url) const;

 private:
  std::unique_ptr<QWebEngineProfile> engine_;
  QUrl origin_;
};

}  // namespace pelmora::desktop
