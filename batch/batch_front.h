#pragma once

#include "batch/batch_options.h"
#include "batch/terminal_output.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvane {

class ConversionWorker;
class StopSignals;

// The upload's line on a terminal: the file being sent, its bytes and rate.
struct UploadBar {
    QString file;
    qint64 first_sent = 0; // where this file's sending began (a resume starts late)
    QElapsedTimer clock;   // since this file's sending began
    QElapsedTimer drawn;   // since the line was last drawn
    bool shown = false;
    void draw(const QString& shown_file, qint64 sent, qint64 total, int columns);
};

// The headless front: lists the folder, runs one ConversionWorker and writes
// the window's log lines to stdout and the progress to stderr.
class BatchFront : public QObject {
    Q_OBJECT

  public:
    BatchFront();
    ~BatchFront() override;

    // Runs the whole command; returns the exit status.
    int run(const QStringList& arguments);

  private:
    // Prints the folder lines; returns the files, or nothing when there is
    // nothing to convert.
    std::optional<QStringList> select_folder(const QString& folder);
    void start_worker(const QStringList& svg_files);
    // Prints the check of the delivered files; returns its exit status.
    int print_check();
    // What follows a run (or stands alone): the check and the upload, each
    // when asked for. Returns the exit status.
    int finish_delivery();
    // --metadata-template: writes the folder's sheet; returns the exit status.
    int write_sheet_template();

    void on_log(const QString& line);
    void on_finished();
    void on_error(const QString& message);
    void on_file_failed(const QString& file_name, const QString& message);
    void on_thread_ended();
    void on_stop_signal();
    void end_with(int exit_status);

    BatchOptions options_;
    TerminalOutput output_;
    std::unique_ptr<ConversionWorker> worker_;
    StopSignals* stop_signals_ = nullptr;
    bool stopping_ = false;
    bool ended_ = false;
    bool outcome_seen_ = false;
    QStringList failed_files_; // with --keep-going
    int inkscape_capped_ = 0;  // Inkscape runs ended within their memory limit
    QString inkscape_cap_;
};

} // namespace quorvane
