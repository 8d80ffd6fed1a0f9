#pragma once

// The upload step: sends what a delivery holds and the check accepts to each
// platform's server, resuming what an earlier run left half sent, and keeps
// the ledger. One engine for every front: the batch front prints what it is
// told, the readiness window shows it; neither decides anything itself.

#include "check/delivery_check.h"

#include <QString>
#include <QStringList>

namespace quorvane {

// Exit statuses of the step (quorvane-batch's own).
inline constexpr int upload_exit_sent = 0;    // every accepted file is on its server
inline constexpr int upload_exit_nothing = 2; // no delivery to upload
inline constexpr int upload_exit_refused = 3; // the check refused some; the rest went
inline constexpr int upload_exit_failed = 4;  // a file that should go could not be sent
// Stopped on request (the observer's stop_requested): what was half sent
// stays under its remote temporary name, and the next run resumes it.
inline constexpr int upload_exit_stopped = 130;

struct UploadRequest {
    QString folder;            // the converted folder (its Microstock_Ready is read)
    QStringList platform_keys; // empty: every platform folder delivered
    bool dry_run = false;      // lists what would go and what stays; connects nowhere
};

// Where one file of the plan stands.
enum class UploadFileState {
    to_send,   // accepted and meant to go (a dry run stops here)
    on_server, // on the server already, unchanged
    refused,   // the check refuses it (or its pair partner)
    kept,      // stays, and that is no failure: not the platform's, no account, the browser
    sent,      // on the server now
    failed,    // should have gone and did not
};

struct UploadFileEvent {
    QString platform_name;
    QString file_name;
    qint64 size = 0;
    UploadFileState state = UploadFileState::to_send;
    QString reason; // why it stays or failed, or why it goes again; may be empty
};

struct UploadCounts {
    int sent = 0;
    int up_to_date = 0;
    int refused = 0;
    int kept = 0; // not deliverable, no account, in the browser, stopped
    int failed = 0;
};

// What a run tells its front, on the thread that runs it. Every text is
// escaped for a terminal: names and servers' replies come from outside.
class UploadObserver {
  public:
    virtual ~UploadObserver() = default;
    // A line of the step's log (quorvane-batch's standard output).
    virtual void line(const QString& text) = 0;
    // A failure's line (quorvane-batch's standard error).
    virtual void error_line(const QString& text) = 0;
    // A file's place in the plan, then its outcome; each file is told as
    // it is decided, in the order the lines tell it.
    virtual void file_state(const UploadFileEvent&) {}
    // While a file is sent: the bytes on the server and its size; often.
    virtual void file_progress(const QString& platform_name, const QString& file_name, qint64 sent,
                               qint64 total) {
        (void)platform_name, (void)file_name, (void)sent, (void)total;
    }
    // Whether to stop: asked between files and while one is sent.
    virtual bool stop_requested() const { return false; }
    // The run's counts, once, at its end (not when nothing was delivered).
    virtual void finished(const UploadCounts& counts) { (void)counts; }
};

// Runs the step on what the check found; returns one of the statuses above.
int run_upload(const UploadRequest& request, const PreflightReport& report,
               UploadObserver& observer);

// The retries of a transient failure: the delays between tries, in ms.
inline constexpr int upload_tries = 4;
inline constexpr int upload_first_retry_delay_ms = 1000;

} // namespace quorvane
