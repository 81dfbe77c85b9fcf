#include "desktop/page_bridge.h"

#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScriptCollection>

#include <fmt/core.h>

#include "core/base/log.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "desktop/model/access.h"
#include "desktop/qt_text.h"

namespace pelmora::desktop {
namespace {

std::string resource(const char* name) {
  QFile file(name);
  return file.open(QFile::ReadOnly) ? file.readAll().toStdString() : std::string();
}

/// Tells one run of the program from the next, so that the copy of local storage is given back
/// once a run, and not again when the page reloads.
const std::string& run_id() {
  static const std::string id = crypto::random_uuid();
  return id;
}

/// What the window's first document takes back: the main window's changes, or null.
json::Value storage_copy_for(const std::string& window, SettingsStore& copy) {
  if (window != kMainWindow) return nullptr;
  auto entries = copy.entries();
  if (!entries) {
    log("webview", "the copy of local storage cannot be read: {}", entries.error().message);
    return nullptr;
  }
  json::Object changes;
  for (auto& [key, value] : *entries) {
    if (value.is_null() || value.as_string()) changes.insert_or_assign(key, std::move(value));
  }
  return json::Value(std::move(changes));
}

QWebEngineScript host_script(const Product& product, const std::string& window,
                             const json::Value& storage_copy) {
  QWebEngineScript script;
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(to_qt(fmt::format(
      "((product, windowLabel, storageCopy, runId) => {{\n{}\n{}\n}})({}, {}, {}, {});",
      resource(":/qtwebchannel/qwebchannel.js"), resource(":/page_host.js"), json::to_text(product),
      json::to_text(window), json::to_text(storage_copy), json::to_text(run_id()))));
  return script;
}

}  // namespace

PageBridge::PageBridge(QWebEnginePage& page, const WebProfile& profile, std::string window,
                       const Product& product, ipc::Dispatcher& dispatcher, UiThread& ui,
                       SettingsStore& storage_copy)
    : QObject(&page),
      page_(page),
      profile_(profile),
      window_(std::move(window)),
      dispatcher_(dispatcher),
      ui_(ui),
      storage_copy_(storage_copy) {
  auto* channel = new QWebChannel(&page);
  channel->registerObject("bridge", this);
  page.setWebChannel(channel);
  page.scripts().insert(host_script(product, window_, storage_copy_for(window_, storage_copy_)));
}

void PageBridge::keep(const QString& key, const QString& value, bool present) {
  if (!profile_.is_own(page_.url())) return;
  const json::Value kept = present ? json::Value(value.toStdString()) : json::Value(nullptr);
  if (const Result<> saved = storage_copy_.put(key.toStdString(), kept); !saved) {
    log("webview", "a change of local storage could not be kept: {}", saved.error().message);
  }
}

void PageBridge::call(const QString& id, const QString& command, const QString& arguments) {
  std::string name = command.toStdString();
  const CallOrigin origin{window_, profile_.is_own(page_.url())};
  if (const Result<> allowed = check_command(origin, name); !allowed) {
    Q_EMIT replied(id, false, to_qt(json::to_text(allowed.error().message)));
    return;
  }
  dispatcher_.dispatch({std::move(name), arguments.toStdString(), {window_}},
                       [&ui = ui_, self = QPointer(this), id](const ipc::Answer& answer) {
                         ui.post([self, id, ok = answer.ok, json = to_qt(answer.json)] {
                           if (self) Q_EMIT self->replied(id, ok, json);
                         });
                       });
}

}  // namespace pelmora::desktop
