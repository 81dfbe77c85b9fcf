#include "desktop/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/base/log.h"
#include "core/base/time.h"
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

#ifndef Q_OS_WIN
/// The inode of the lock file when no process holds it. Its holder keeps an advisory lock on it
/// for as long as it lives, whatever the file says: a power cut can leave it empty, and a machine
/// renamed since names another host in it, and then its words alone cannot tell that it is stale.
std::optional<ino_t> unheld_lock(const QString& path) {
  const int file = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  std::optional<ino_t> unheld;
  struct stat opened{};
  if (::flock(file, LOCK_EX | LOCK_NB) == 0 && ::fstat(file, &opened) == 0) unheld = opened.st_ino;
  ::close(file);
  return unheld;
}

/// Removes the lock file when it is still the one that nobody held before. Holding its advisory
/// lock meanwhile, so that another launch that removed it and made its own loses nothing.
bool remove_if_still_unheld(const QString& path, ino_t seen) {
  const QByteArray name = path.toLocal8Bit();
  const int file = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  struct stat opened{};
  struct stat named{};
  const bool removed = ::flock(file, LOCK_EX | LOCK_NB) == 0 && ::fstat(file, &opened) == 0 &&
                       opened.st_ino == seen && ::stat(name.constData(), &named) == 0 &&
                       named.st_ino == seen && named.st_dev == opened.st_dev &&
                       ::unlink(name.constData()) == 0;
  ::close(file);
  return removed;
}
#endif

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
#ifndef Q_OS_WIN
  // A launch that has just made the file takes its advisory lock a moment later, so the file must
  // be seen unheld on two passes before it counts as left behind.
  const std::optional<ino_t> unheld = unheld_lock(lock_.fileName());
  const bool removed =
      unheld && unheld == unheld_before_ && remove_if_still_unheld(lock_.fileName(), *unheld);
  unheld_before_ = removed ? std::nullopt : unheld;
  return removed;
#else
  return false;
#endif
}

bool SingleInstance::knock() const {
  QLocalSocket socket;
  socket.connectToServer(socket_name_);
  return socket.waitForConnected(static_cast<int>(kRetryPause.count()));
}

}  // namespace pelmora::desktop
