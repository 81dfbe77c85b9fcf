#include "desktop/bus_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <algorithm>

namespace pelmora::desktop {
namespace {

/// Also the name of its interface.
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kObject[] = "/org/freedesktop/Notifications";
constexpr int kAnswerTimeoutMs = 5000;
constexpr uint kReplacesNone = 0;
constexpr int kDefaultExpiry = -1;
/// Daemons keep notifications for long, and need not tell when one is gone.
constexpr std::size_t kClickableCount = 64;

template <class T>
Result<T> ask_daemon(const char* method, const QVariantList& arguments = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kService, method);
  call.setArguments(arguments);
  const QDBusReply<T> reply =
      QDBusConnection::sessionBus().call(call, QDBus::Block, kAnswerTimeoutMs);
  if (!reply.isValid()) return fail(reply.error().message().toStdString());
  return reply.value();
}

}  // namespace

BusNotifications::BusNotifications(QString application) : application_(std::move(application)) {
  QDBusConnection::sessionBus().connect(kService, kObject, kService, "ActionInvoked", this,
                                        SLOT(action_invoked(uint)));
}

bool BusNotifications::is_available() {
  return QDBusConnection::sessionBus().isConnected();
}

Result<> BusNotifications::post(const QString& title, const QString& body,
                                std::function<void()> on_click) {
  const QStringList capabilities = TRY(ask_daemon<QStringList>("GetCapabilities"));
  // The title is plain text everywhere. In the body, outside text could place links and images.
  const QString safe_body = capabilities.contains("body-markup") ? body.toHtmlEscaped() : body;
  const QStringList actions =
      capabilities.contains("actions") ? QStringList{"default", "打开"} : QStringList{};
  const uint id = TRY(
      ask_daemon<uint>("Notify", {application_, kReplacesNone, /*icon=*/QString(), title, safe_body,
                                  actions, /*hints=*/QVariantMap(), kDefaultExpiry}));

  std::lock_guard lock(mutex_);
  // An id given again belongs to the new notification only.
  std::erase_if(clickable_, [id](const Clickable& held) { return held.id == id; });
  if (clickable_.size() == kClickableCount) clickable_.pop_front();
  clickable_.push_back({id, std::move(on_click)});
  return {};
}

void BusNotifications::action_invoked(uint id) {
  std::unique_lock lock(mutex_);
  const auto held = std::ranges::find(clickable_, id, &Clickable::id);
  if (held == clickable_.end()) return;
  const std::function<void()> on_click = std::move(held->on_click);
  clickable_.erase(held);
  lock.unlock();
  on_click();
}

}  // namespace pelmora::desktop
