#pragma once

// The upload step: sends what a delivery holds and the check accepts to each
// platform's server, resuming what an earlier run left half sent, and keeps
// the ledger. The batch front only parses options and prints its lines.

#include "check/delivery_check.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace quorvane {

// Exit statuses of the step (quorvane-batch's own).
inline constexpr int upload_exit_sent = 0;    // every accepted file is on its server
inline constexpr int upload_exit_nothing = 2; // no delivery to upload
inline constexpr int upload_exit_refused = 3; // the check refused some; the rest went
inline constexpr int upload_exit_failed = 4;  // a file that should go could not be sent

struct UploadRequest {
    QString folder;            // the converted folder (its Microstock_Ready is read)
    QStringList platform_keys; // empty: every platform folder delivered
    bool dry_run = false;      // lists what would go and what stays; connects nowhere
    std::function<void(const QString&)> print;       // a line of the step's log (stdout)
    std::function<void(const QString&)> print_error; // a line for standard error
    // While a file is sent: its platform and name, the bytes on the server and
    // its size; often, from the sending thread. Empty: no progress is told.
    std::function<void(const QString& file, qint64 sent, qint64 total)> progress;
};

// Runs the step on what the check found; returns one of the statuses above.
int run_upload(const UploadRequest& request, const PreflightReport& report);

// The retries of a transient failure: the delays between tries, in ms.
inline constexpr int upload_tries = 4;
inline constexpr int upload_first_retry_delay_ms = 1000;

} // namespace quorvane
