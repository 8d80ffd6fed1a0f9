#pragma once

// One run at a time per platform and account: an flock on a file in the
// ledger's folder, named by the platform and a digest of host, port and user.
// A second run waits for the first, so that it never resumes a temporary
// that a live run is still writing. The lock goes with the process, however
// it ends.

#include "base/unique_fd.h"

#include <QString>

#include <functional>

namespace quorvane {

class AccountLock {
  public:
    // The lock file of an account, in state_folder.
    static QString path_for(const QString& state_folder, const QString& platform_key,
                            const QString& host, int port, const QString& user);

    // Takes the lock, waiting while another process holds it; waiting is
    // told once before the wait. With stop, the wait looks every 100 ms
    // whether to give up, and throws Failure when it does. Throws Failure.
    AccountLock(const QString& path, const std::function<void()>& waiting,
                const std::function<bool()>& stop = {});
    AccountLock(const AccountLock&) = delete;
    AccountLock& operator=(const AccountLock&) = delete;

  private:
    UniqueFd fd_;
};

} // namespace quorvane
