#include "desktop/page_bridge.h"

#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScriptCollection>

#include <fmt/core.h>

#include "core/json/json.h"
#include "desktop/model/access.h"
#include "desktop/qt_text.h"

namespace pelmora::desktop {
namespace {

std::string resource(const char* name) {
  QFile file(name);
  return file.open(QFile::ReadOnly) ? file.readAll().toStdString() : std::string();
}

QWebEngineScript host_script(const Product& product, const std::string& window) {
  QWebEngineScript script;
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(
      to_qt(fmt::format("((product, windowLabel) => {{\n{}\n{}\n}})({}, {});",
                        resource(":/qtwebchannel/qwebchannel.js"), resource(":/page_host.js"),
                        json::to_text(product), json::to_text(window))));
  return script;
}

}  // namespace

PageBridge::PageBridge(QWebEnginePage& page, const WebProfile& profile, std::string window,
                       const Product& product, ipc::Dispatcher& dispatcher, UiThread& ui)
    : QObject(&page),
      page_(page),
      profile_(profile),
      window_(std::move(window)),
      dispatcher_(dispatcher),
      ui_(ui) {
  auto* channel = new QWebChannel(&page);
  channel->registerObject("bridge", this);
  page.setWebChannel(channel);
  page.scripts().insert(host_script(product, window_));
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
