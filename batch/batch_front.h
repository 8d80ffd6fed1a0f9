#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace quorvane {

class ConversionWorker;

// Exit statuses of quorvane-batch.
enum BatchExit : int {
    exit_completed = 0,
    exit_run_failed = 1,
    exit_usage = 2,
    exit_interrupted = 130,
};

// What the command line asked for.
struct BatchOptions {
    QString folder;            // as given, without a trailing slash
    QStringList platform_keys; // in catalogue order, no duplicates
    int scale = 1;
    bool square = false;
    bool plain_progress = false;
};

// The outcome of reading the command line: options to run, or an exit status
// with the text already printed.
struct ParsedCommandLine {
    std::optional<BatchOptions> options;
    int exit_status = exit_completed;
};

// Reads arguments (the program name first). Prints help, version or the usage
// error itself.
ParsedCommandLine parse_batch_command_line(const QStringList& arguments);

// The folder without trailing slashes, as the folder chooser would give it.
QString without_trailing_slash(const QString& folder);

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
    // Prints the folder lines; returns the files, or an exit status.
    std::optional<QStringList> select_folder(const QString& folder);
    void start_worker(const QStringList& svg_files);
    void install_stop_signals();

    void on_progress(int value, const QString& text);
    void on_log(const QString& line);
    void on_finished();
    void on_error(const QString& message);
    void on_thread_ended();
    void on_stop_signal();
    void end_with(int exit_status);

    // Output: the log on stdout, the progress on stderr, never mixed on one line.
    void print_line(const QString& line);
    void draw_bar();
    void clear_bar();
    QString elapsed_text() const;

    BatchOptions options_;
    std::unique_ptr<ConversionWorker> worker_;
    QSocketNotifier* stop_notifier_ = nullptr;
    bool stopping_ = false;
    bool ended_ = false;
    bool outcome_seen_ = false;

    // Progress state.
    bool bar_mode_ = false;  // stderr is a terminal and plain lines were not asked for
    bool bar_shown_ = false; // the bar is on the current stderr line
    bool stdout_is_terminal_ = false;
    int progress_value_ = 0;
    QString progress_text_;
    bool progress_seen_ = false;
    QElapsedTimer clock_;
    QTimer tick_; // redraws the elapsed time while one file takes long
};

} // namespace quorvane
