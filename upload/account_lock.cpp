/*
 * Keeps runs on one account apart through an flock on a file named after that account. path_for
 * gives the name; the constructor opens the file and returns once the lock is held, or throws. The
 * lock belongs to the descriptor in fd_ and lasts while that stays open.
 */
#include "upload/account_lock.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"

#include <QCryptographicHash>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace quorvane {

QString AccountLock::path_for(const QString& state_folder, const QString& platform_key,
                              const QString& host, int port, const QString& user) {
    // The account in the name by its digest: a user name may hold anything.
    const QByteArray account =
        host.toUtf8() + '\0' + QByteArray::number(port) + '\0' + user.toUtf8();
    // The NULs keep the fields apart: without them host h1 with port 22 and host h with port 122
    // would both hash h122.
    const QByteArray digest =
        QCryptographicHash::hash(account, QCryptographicHash::Sha256).toHex().left(16);
    return join_path(state_folder,
                     QStringLiteral("%1-%2.lock").arg(platform_key, QString::fromLatin1(digest)));
}

AccountLock::AccountLock(const QString& path, const std::function<void()>& waiting,
                         const std::function<bool()>& stop) {
    make_directories(folder_of(path));
    // O_NOFOLLOW refuses a symbolic link as the lock file; O_CLOEXEC keeps a program started later
    // from inheriting the lock.
    fd_.reset(
        ::open(native_path(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_)
        throw Failure(QStringLiteral("cannot open the lock %1: %2")
                          .arg(display_text(path), system_reason(errno)));
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0)
        return;
    if (errno != EWOULDBLOCK)
        throw Failure(
            QStringLiteral("cannot lock %1: %2").arg(display_text(path), system_reason(errno)));
    if (waiting)
        waiting();
    // A blocking flock could not look at stop, so with stop the lock is polled, and this loop ends
    // by return or throw.
    while (stop) {
        if (stop())
            throw Failure(QStringLiteral("stopped while waiting for the other run"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw Failure(
                QStringLiteral("cannot lock %1: %2").arg(display_text(path), system_reason(errno)));
    }
    // A signal may interrupt the blocking call, which is then made again.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw Failure(
                QStringLiteral("cannot lock %1: %2").arg(display_text(path), system_reason(errno)));
    }
}

} // namespace quorvane
