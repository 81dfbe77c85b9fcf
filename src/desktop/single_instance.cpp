#include "desktop/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>

#include "core/base/log.h"
#include "core/base/time.h"
#include "core/platform/file_lock.h"
#include "desktop/qt_text.h"

namespace pelmora::desktop {
namespace {

/// How long the holder of the lock may be silent: it is still starting, or shutting down.
constexpr Duration kPatience = 30s;
constexpr Duration kRetryPause = 100ms;

#ifndef Q_OS_WIN
/// What a socket's path has room for, with a byte to spare.
constexpr qsizetype kLongestSocketPath = 103;

bool fits_a_socket(const QString& path) {
  return path.toLocal8Bit().size() <= kLongestSocketPath;
}
#endif

/// On Unix, the socket lies beside the lock, where only its user may put one: in the shared temp
/// folder another user could take the name first and answer the knocks. A folder too deep for a
/// socket's path falls back to a short name in the user's own runtime folder, and only without one
/// to the temp folder; a Windows pipe lies in no folder at all.
QString socket_name_for(const QString& folder) {
  const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256);
  const QString short_name = "pelmora-" + QString::fromLatin1(digest.first(8).toHex());
#ifndef Q_OS_WIN
  const QString beside_lock = folder + "/instance.socket";
  if (fits_a_socket(beside_lock)) return beside_lock;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(runtime) && fits_a_socket(runtime + "/" + short_name)) {
    return runtime + "/" + short_name;
  }
#endif
  return short_name;
}

}  // namespace

SingleInstance::SingleInstance(const Path& data_folder)
    : folder_(to_qt(to_utf8(data_folder))),
      socket_name_(socket_name_for(folder_)),
      lock_(folder_ + "/instance.lock") {
  // Only the holder's death makes the lock stale, never its age.
  lock_.setStaleLockTime(0);
}

Result<SingleInstance::Role> SingleInstance::claim() {
  QDir().mkpath(folder_);
  for (const QDeadlineTimer deadline(kPatience); !deadline.hasExpired();) {
    if (lock_.tryLock(kRetryPause)) {
      listen();
      return Role::First;
    }
    if (lock_.error() != QLockFile::LockFailedError) {
      return fail("cannot write to " + folder_.toStdString());
    }
    if (knock()) return Role::Second;
    if (remove_abandoned_lock()) continue;
  }
  return fail("another instance is running and does not answer");
}

void SingleInstance::on_second_instance(std::function<void()> handler) {
  QObject::connect(&server_, &QLocalServer::newConnection, [this, handler = std::move(handler)] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) socket->deleteLater();
    handler();
  });
}

void SingleInstance::listen() {
  QLocalServer::removeServer(socket_name_);  // A crash leaves the socket behind.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socket_name_)) {
    log("desktop", "cannot listen for later launches: {}", server_.errorString().toStdString());
  }
}

bool SingleInstance::remove_abandoned_lock() {
  // Its holder keeps a lock on the file for as long as it lives, whatever the file says: a power
  // cut can leave it empty, and a machine renamed since names another host in it, and then its
  // words alone cannot tell that it is stale. A launch that has just made the file takes that
  // lock a moment later, so the file must be seen unheld on two passes before it counts as left
  // behind.
  const Path file = to_path(lock_.fileName().toStdString());
  const std::optional<std::uint64_t> unheld = platform::unheld_lock_file(file);
  const bool removed =
      unheld && unheld == unheld_before_ && platform::remove_unheld_lock_file(file, *unheld);
  unheld_before_ = removed ? std::nullopt : unheld;
  return removed;
}

bool SingleInstance::knock() const {
  QLocalSocket socket;
  socket.connectToServer(socket_name_);
  return socket.waitForConnected(static_cast<int>(kRetryPause.count()));
}

}  // namespace pelmora::desktop
