// Stands in for the services of a Linux desktop on a test's private bus: the notification daemon,
// the tray host, the file manager and logind. Writes one JSON line for each thing it is asked.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUuid>
#include <iostream>

namespace {

void report(const QJsonObject& line) {
  std::cout << QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

class Notifications : public QObject, QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public Q_SLOTS:
  QStringList GetCapabilities() {
    if (hung_) {
      report({{"kind", "unanswered"}});
      setDelayedReply(true);
    }
    return {"actions", "body", "body-markup"};
  }

  uint Notify(const QString& application, uint, const QString&, const QString& title,
              const QString& body, const QStringList&, const QVariantMap&, int) {
    report({{"kind", "notification"},
            {"id", ++last_id_},
            {"application", application},
            {"title", title},
            {"body", body}});
    return last_id_;
  }

  /// For the test: the user clicks a notification.
  void Click(uint id) { Q_EMIT ActionInvoked(id, "default"); }

  /// For the test: the daemon started again, and hands out its ids anew.
  void Restart() { last_id_ = 0; }

  /// For the test: the daemon hangs, and answers no one any more.
  void Hang() { hung_ = true; }

 Q_SIGNALS:
  void ActionInvoked(uint id, const QString& action);

 private:
  int last_id_ = 0;
  bool hung_ = false;
};

class TrayHost : public QObject, QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered MEMBER registered_ CONSTANT)

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString&) {
    report({{"kind", "tray"}, {"service", message().service()}});
  }

 private:
  bool registered_ = true;
};

class FileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public Q_SLOTS:
  void ShowItems(const QStringList& urls, const QString&) {
    report({{"kind", "revealed"}, {"urls", QJsonArray::fromStringList(urls)}});
  }
};

class LoginManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public Q_SLOTS:
  /// The lock is one end of a socket, and lasts until the caller's last copy of it is closed.
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&,
                                  const QString&) {
    QLocalServer server;
    server.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    server.listen(QUuid::createUuid().toString());
    QLocalSocket theirs;
    theirs.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    theirs.connectToServer(server.serverName());
    server.waitForNewConnection(-1);

    QLocalSocket* ours = server.nextPendingConnection();
    ours->setParent(this);
    connect(ours, &QLocalSocket::disconnected,
            [what] { report({{"kind", "released"}, {"what", what}}); });
    report({{"kind", "inhibited"}, {"what", what}});
    return QDBusUnixFileDescriptor(static_cast<int>(theirs.socketDescriptor()));
  }
};

bool offer(const char* service, const char* path, QObject& object) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.registerObject(path, &object, QDBusConnection::ExportAllContents) &&
         bus.registerService(service);
}

/// For the test: the desktop's panel comes up after the programs started at log-in.
class Session : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.pelmora.TestSession")

 public:
  explicit Session(QObject& tray_host) : tray_host_(tray_host) {}

 public Q_SLOTS:
  bool StartTrayHost() {
    return offer("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", tray_host_);
  }

 private:
  QObject& tray_host_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  Notifications notifications;
  TrayHost tray_host;
  FileManager file_manager;
  LoginManager login_manager;
  Session session(tray_host);
  const bool tray_host_later = application.arguments().contains("--tray-host-later");
  if (!offer("org.freedesktop.Notifications", "/org/freedesktop/Notifications", notifications) ||
      !QDBusConnection::sessionBus().registerObject("/TestSession", &session,
                                                    QDBusConnection::ExportAllSlots) ||
      (!tray_host_later && !session.StartTrayHost()) ||
      !offer("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", file_manager) ||
      !offer("org.freedesktop.login1", "/org/freedesktop/login1", login_manager)) {
    return 1;
  }
  report({{"kind", "ready"}});
  return QCoreApplication::exec();
}

#include "main.moc"
