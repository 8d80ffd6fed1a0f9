#pragma once

#include "upload/upload_step.h"

#include <QThread>

namespace quorvane {

// One run of the upload engine on a thread of its own: a dry run for the
// plan, or the sending. Its settings are fixed at construction; it reports
// only through its signals, with values, and never touches a widget. A stop
// is requestInterruption(): the file being sent stops at once and its remote
// temporary stays for the next upload to resume.
class UploadWorker : public QThread {
    Q_OBJECT

  public:
    UploadWorker(UploadRequest request, PreflightReport report, QObject* parent = nullptr);

  signals:
    void line_told(const QString& text);
    void error_told(const QString& text);
    void file_state_changed(const quorvane::UploadFileEvent& event);
    // At most ten times a second per file, and when a file is whole.
    void file_progress(const QString& platform_name, const QString& file_name, qint64 sent,
                       qint64 total);
    void upload_finished(int status, const quorvane::UploadCounts& counts);

  protected:
    void run() override;

  private:
    const UploadRequest request_;
    const PreflightReport report_;
};

} // namespace quorvane
