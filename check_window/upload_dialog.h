#pragma once

#include "check/delivery_check.h"
#include "upload/upload_step.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace quorvane {

class UploadWorker;

// The upload of a checked delivery: the plan first (what goes where, what
// stays and why), worked out by the engine's dry run, then on Send the
// transfer in the background with the file being sent, its bytes and rate,
// Cancel, and the summary. The same engine, ledger and rules as
// quorvane-batch --upload, so a file never goes twice between the two.
class UploadDialog : public QDialog {
    Q_OBJECT

  public:
    // The plan starts at once on its own thread.
    UploadDialog(const QString& folder, const PreflightReport& report, QWidget* parent = nullptr);
    ~UploadDialog() override;

    bool busy() const { return worker_ != nullptr; }
    // The last run's status (upload_exit_*), -1 before one ended.
    int last_status() const { return last_status_; }

    QLabel* status_label = nullptr;
    QTableWidget* plan_table = nullptr;
    QProgressBar* progress_bar = nullptr; // the file being sent
    QPlainTextEdit* log_view = nullptr;
    QLabel* summary_label = nullptr;
    QPushButton* send_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* close_btn = nullptr;

    // The plan's columns.
    enum Column { platform_column, file_column, size_column, state_column, why_column };

  public slots:
    void send();
    void cancel();

  signals:
    // A run (the plan or the sending) ended; last_status() says how.
    void run_finished();

  protected:
    void reject() override;

  private:
    void init_ui();
    void start(bool dry_run);
    void show_file_state(const UploadFileEvent& event);
    void show_progress(const QString& platform_name, const QString& file_name, qint64 sent,
                       qint64 total);
    void show_line(const QString& text);
    void show_finished(int status, const UploadCounts& counts);
    // Stops a run in progress and waits for its thread.
    void stop_worker();
    void set_status(const QString& text);
    void update_buttons();
    int row_of(const QString& platform_name, const QString& file_name);

    const QString folder_;
    const PreflightReport report_;
    UploadWorker* worker_ = nullptr;
    bool sending_ = false; // the run in progress is the sending, not the plan
    bool planned_ = false;
    bool can_send_ = false; // the plan (or a stopped or failed sending) leaves files to send
    int last_status_ = -1;
    QHash<QString, int> rows_; // "platform/file" to its row
    // The file being sent: when its sending began, and from which byte.
    QString progress_file_;
    QElapsedTimer progress_clock_;
    qint64 progress_first_ = 0;
};

} // namespace quorvane
