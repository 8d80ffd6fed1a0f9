#include "batch/batch_front.h"

#include "app/stop_signals.h"
#include "base/native_path.h"
#include "check/check_report.h"
#include "conversion/conversion_worker.h"
#include "conversion/run_texts.h"
#include "conversion/svg_listing.h"
#include "upload/upload_step.h"
#include "writers/metadata_sheet.h"
#include "writers/output_date.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace quorvane {

namespace {

void print_usage_error(const QString& text) {
    TerminalOutput::print_error(text);
    std::fputs("Try 'quorvane-batch --help' for more information.\n", stderr);
    std::fflush(stderr);
}

// Standard error says why a check ends with status 3, whatever standard output
// holds (a report, JSON, a log redirected to a file).
void print_refusals(const PreflightReport& report) {
    int refused = 0;
    int platforms = 0;
    for (const PlatformSummary& summary : report.platforms) {
        refused += summary.refused;
        platforms += summary.refused > 0 ? 1 : 0;
    }
    TerminalOutput::print_error(
        QString::number(refused) + QStringLiteral(" delivered file(s) would be refused on ") +
        QString::number(platforms) + QStringLiteral(" platform(s); the check's report says why"));
}

// A stop during the upload: what is on the server stays, a half-sent file
// under its temporary name for the next run to resume. Only
// async-signal-safe calls here.
void end_upload_on_signal(int) {
    static const char text[] = "\nquorvane-batch: upload stopped; the next run resumes what was "
                               "half sent\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(exit_interrupted);
}

// On a terminal, a line on standard error follows the check: "checking N/M:
// platform/file", redrawn in place at most ten times a second and cleared when the check
// ends. Nothing when standard error is not a terminal.
class CheckProgressLine {
  public:
    CheckProgressLine() : on_terminal_(::isatty(STDERR_FILENO) == 1) {}
    ~CheckProgressLine() { clear(); }
    CheckProgressLine(const CheckProgressLine&) = delete;
    CheckProgressLine& operator=(const CheckProgressLine&) = delete;

    CheckObserver observer() {
        CheckObserver observer;
        if (on_terminal_) {
            // The first platform's EPS files are read before any file counts.
            show(QStringLiteral("checking the delivery"));
            observer.checking = [this](const QString& platform, const QString& file) {
                file_ = terminal_text(platform + QLatin1Char('/') + file);
                if (!drawn_.isValid() || drawn_.elapsed() >= 100)
                    show_count();
            };
            observer.progress = [this](int checked, int total) {
                checked_ = checked;
                total_ = total;
                if (drawn_.isValid() && drawn_.elapsed() < 100 && checked < total)
                    return;
                show_count();
            };
        }
        return observer;
    }

    void clear() {
        if (!shown_)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

  private:
    void show_count() {
        // The total is known once the first file is done.
        QString line = total_ == 0 ? QStringLiteral("checking")
                                   : QStringLiteral("checking %1/%2").arg(checked_).arg(total_);
        if (!file_.isEmpty() && (total_ == 0 || checked_ < total_)) {
            // One terminal line: a long name keeps its end.
            const qsizetype room = TerminalOutput::columns(stderr, 80) - 3 - line.size();
            line += QStringLiteral(": ") + (file_.size() > room && room > 3
                                                ? QStringLiteral("...") + file_.right(room - 3)
                                                : file_);
        }
        show(line);
    }

    void show(const QString& line) {
        drawn_.start();
        std::fputs(("\r\033[K" + line).toUtf8().constData(), stderr);
        std::fflush(stderr);
        shown_ = true;
    }

    bool on_terminal_;
    bool shown_ = false;
    int checked_ = 0;
    int total_ = 0;
    QString file_; // the file being checked, escaped
    QElapsedTimer drawn_;
};

// The platforms a run chose (--platform, --all) are the ones checked; with
// none chosen, every platform folder there is.
PreflightReport check_with_progress(const QString& folder, const QStringList& platform_keys) {
    CheckProgressLine line;
    return check_delivery(folder, line.observer(), platform_keys);
}

} // namespace

BatchFront::BatchFront() = default;

// The worker's own destructor stops and waits for a run still going.
BatchFront::~BatchFront() {
    worker_.reset();
}

int BatchFront::run(const QStringList& arguments) {
    const ParsedCommandLine parsed = parse_batch_command_line(arguments);
    if (!parsed.output.isEmpty()) {
        std::fputs(parsed.output.toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
    if (!parsed.usage_error.isEmpty())
        print_usage_error(parsed.usage_error);
    if (!parsed.options)
        return parsed.exit_status;
    options_ = *parsed.options;
    if (options_.metadata_template)
        return write_sheet_template();
    if (!options_.platform_keys.isEmpty() && !options_.dry_run) {
        // Every date in the outputs comes from it: a value that cannot be
        // read would silently give other bytes than the user asked for.
        if (const QString problem = source_date_epoch_problem(); !problem.isEmpty()) {
            print_usage_error(problem);
            return exit_usage;
        }
    }
    // A check or an upload alone reads what an earlier run delivered; so does
    // a dry run, which writes nothing: its --platform keys only name the
    // platforms whose delivery it lists.
    if (((options_.check || options_.upload) && options_.platform_keys.isEmpty()) ||
        options_.dry_run)
        return finish_delivery();
    // With --json, standard output holds the report alone.
    output_.start(options_.plain_progress, options_.json);

    const std::optional<QStringList> svg_files = select_folder(options_.folder);
    if (!svg_files)
        return exit_usage;
    // The window checks the files first, then the platforms.
    if (options_.platform_keys.isEmpty()) {
        print_usage_error(QStringLiteral("no platform chosen; use --platform KEY or --all"));
        return exit_usage;
    }
    start_worker(*svg_files);
    return QCoreApplication::exec();
}

std::optional<QStringList> BatchFront::select_folder(const QString& folder) {
    // The same texts, in the same order, as the window's folder selection.
    const SvgListing listing = list_svg_files(folder);
    for (const QString& line : folder_log_lines(folder, listing))
        output_.print_line(line);
    if (!listing.error.isEmpty()) {
        TerminalOutput::print_error(QStringLiteral("cannot read folder ") + display_text(folder) +
                                    QStringLiteral(": ") + listing.error);
        return std::nullopt;
    }
    if (listing.svg_files.isEmpty()) {
        TerminalOutput::print_error(QStringLiteral("no SVG files found in ") +
                                    display_text(folder));
        return std::nullopt;
    }
    return listing.svg_files;
}

void BatchFront::start_worker(const QStringList& svg_files) {
    worker_ =
        std::make_unique<ConversionWorker>(svg_files, output_root_for(options_.folder),
                                           options_.platform_keys, options_.scale, options_.square);
    ConversionWorker* worker = worker_.get();
    if (options_.child_time_limit > 0)
        worker->set_child_time_limit(options_.child_time_limit);
    worker->set_keep_going(options_.keep_going);
    if (options_.memory_limit)
        worker->set_memory_budget(*options_.memory_limit);
    connect(worker, &ConversionWorker::progress_update, &output_, &TerminalOutput::show_progress,
            Qt::QueuedConnection);
    connect(worker, &ConversionWorker::log_update, this, &BatchFront::on_log, Qt::QueuedConnection);
    connect(worker, &ConversionWorker::finished, this, &BatchFront::on_finished,
            Qt::QueuedConnection);
    connect(worker, &ConversionWorker::error_occurred, this, &BatchFront::on_error,
            Qt::QueuedConnection);
    connect(worker, &ConversionWorker::file_failed, this, &BatchFront::on_file_failed,
            Qt::QueuedConnection);
    connect(
        worker, &ConversionWorker::inkscape_within_memory_limit, this,
        [this](const QString& limit) {
            ++inkscape_capped_;
            inkscape_cap_ = limit;
        },
        Qt::QueuedConnection);
    // The thread's own end, which follows the run's last notification.
    connect(worker, &QThread::finished, this, &BatchFront::on_thread_ended, Qt::QueuedConnection);

    stop_signals_ = new StopSignals(this);
    const QString reason = stop_signals_->install();
    if (!reason.isEmpty())
        TerminalOutput::print_error(
            QStringLiteral("cannot watch for SIGINT, SIGTERM and SIGHUP: ") + reason);
    connect(stop_signals_, &StopSignals::stop_requested, this, &BatchFront::on_stop_signal);
    StopSignals::start_with_signals_blocked(*worker);

    for (const QString& line :
         start_log_lines(svg_files.size(), options_.platform_keys, options_.scale))
        output_.print_line(line);
}

int BatchFront::write_sheet_template() {
    const SvgListing listing = list_svg_files(options_.folder);
    if (!listing.error.isEmpty()) {
        TerminalOutput::print_error(QStringLiteral("cannot read folder ") +
                                    display_text(options_.folder) + QStringLiteral(": ") +
                                    listing.error);
        return exit_usage;
    }
    if (listing.svg_files.isEmpty()) {
        TerminalOutput::print_error(QStringLiteral("no SVG files found in ") +
                                    display_text(options_.folder));
        return exit_usage;
    }
    try {
        const QString path = write_metadata_template(options_.folder, listing.svg_files);
        output_.print_line(QStringLiteral("Created metadata sheet: ") + path +
                           QStringLiteral(" (") + QString::number(listing.svg_files.size()) +
                           QStringLiteral(" row(s))"));
    } catch (const Failure& failure) {
        TerminalOutput::print_error(failure.text());
        return exit_run_failed;
    }
    return exit_completed;
}

void BatchFront::on_log(const QString& line) {
    output_.print_line(line);
}

void BatchFront::on_finished() {
    outcome_seen_ = true;
    if (stopping_)
        return;
    worker_->wait();
    // A run whose Inkscape children the memory cap may have failed is not a
    // clean one, though each of them fell back as the window's would.
    const int run_status =
        failed_files_.isEmpty() && inkscape_capped_ == 0 ? exit_completed : exit_run_failed;
    if (!failed_files_.isEmpty() || inkscape_capped_ > 0)
        output_.finish();
    if (!failed_files_.isEmpty())
        TerminalOutput::print_error(QString::number(failed_files_.size()) +
                                    QStringLiteral(" file(s) failed: ") +
                                    failed_files_.join(QStringLiteral(", ")));
    if (inkscape_capped_ > 0)
        TerminalOutput::print_error(
            QString::number(inkscape_capped_) +
            QStringLiteral(" Inkscape run(s) ended within the memory limit of ") + inkscape_cap_ +
            QStringLiteral(" each and fell back; the limit, not the art, may have failed them: "
                           "a larger --memory-limit gives each child more"));
    if (options_.check || options_.upload) {
        output_.finish();
        // A failed run delivers nothing to upload.
        if (run_status != exit_completed && options_.upload) {
            if (options_.check)
                print_check();
            end_with(run_status);
            return;
        }
        const int delivery_status = finish_delivery();
        end_with(run_status != exit_completed ? run_status : delivery_status);
        return;
    }
    end_with(run_status);
}

void BatchFront::on_file_failed(const QString& file_name, const QString&) {
    failed_files_.append(file_name);
}

namespace {

// The upload's lines on standard output, its failures on standard error, and
// on a terminal the bar of the file being sent, cleared before any line.
class TerminalUploadObserver : public UploadObserver {
  public:
    explicit TerminalUploadObserver(bool with_bar) : with_bar_(with_bar) {}

    void line(const QString& text) override {
        clear_bar();
        std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
    void error_line(const QString& text) override {
        clear_bar();
        TerminalOutput::print_error(text);
    }
    void file_progress(const QString& platform_name, const QString& file_name, qint64 sent,
                       qint64 total) override {
        if (with_bar_)
            bar_.draw(platform_name + QLatin1Char('/') + file_name, sent, total,
                      TerminalOutput::columns(stderr, 80));
    }
    void clear_bar() {
        if (bar_.shown) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            bar_.shown = false;
        }
    }

  private:
    bool with_bar_;
    UploadBar bar_;
};

} // namespace

int BatchFront::finish_delivery() {
    if (!options_.upload)
        return print_check();
    const PreflightReport report = check_with_progress(options_.folder, options_.platform_keys);
    int check_status = exit_completed;
    if (options_.check) {
        const QString text = TerminalOutput::shown_lines(format_report_text(report));
        std::fputs(text.toUtf8().constData(), stdout);
        if (!text.endsWith(QLatin1Char('\n')))
            std::fputc('\n', stdout);
        std::fflush(stdout);
        if (preflight_exit_status(report) == preflight_exit_refused) {
            check_status = exit_refused;
            print_refusals(report);
        }
    }
    if (!report.error.isEmpty() && report.findings.isEmpty() && report.platforms.isEmpty()) {
        TerminalOutput::print_error(report.error);
        return exit_usage;
    }
    // A transfer blocks this thread: a stop signal now ends the program at
    // once, with the status of a stop. What was half sent stays under its
    // remote temporary name, and the next run resumes it. A signal that was
    // ignored when the program started (nohup) stays ignored.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = end_upload_on_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
    UploadRequest request;
    request.folder = options_.folder;
    request.platform_keys = options_.platform_keys;
    request.dry_run = options_.dry_run;
    // On a terminal, a line on standard error follows the file being sent:
    // its bytes on the server, its size and the rate since it started.
    TerminalUploadObserver observer(::isatty(STDERR_FILENO) == 1 && !options_.dry_run);
    const int upload_status = run_upload(request, report, observer);
    observer.clear_bar();
    switch (upload_status) {
    case upload_exit_failed:
        return exit_upload_failed;
    case upload_exit_refused:
        return exit_refused;
    case upload_exit_nothing:
        return exit_usage;
    default:
        return check_status;
    }
}

void UploadBar::draw(const QString& shown_file, qint64 sent, qint64 total, int columns) {
    if (shown_file != file) {
        file = shown_file;
        first_sent = sent;
        clock.start();
        drawn.invalidate();
    }
    // Ten times a second is enough for a person; the last state always shows.
    if (drawn.isValid() && drawn.elapsed() < 100 && sent < total)
        return;
    drawn.start();
    const auto megabytes = [](double bytes) { return QString::number(bytes / 1e6, 'f', 1); };
    const double seconds = std::max(0.001, double(clock.elapsed()) / 1000.0);
    QString line = QStringLiteral("%1 / %2 MB  %3 MB/s  ")
                       .arg(megabytes(double(sent)), megabytes(double(total)),
                            megabytes(double(sent - first_sent) / seconds));
    const int room = std::max(10, columns - 1 - int(line.size()));
    line += file.size() > room ? QStringLiteral("...") + file.right(room - 3) : file;
    std::fputs(("\r\033[K" + line).toUtf8().constData(), stderr);
    std::fflush(stderr);
    shown = true;
}

int BatchFront::print_check() {
    const PreflightReport report = check_with_progress(options_.folder, options_.platform_keys);
    if (!report.error.isEmpty() && !options_.json) {
        TerminalOutput::print_error(report.error);
        return exit_usage;
    }
    TextReportOptions text_options;
    text_options.verbose = options_.verbose;
    text_options.width = TerminalOutput::columns(stdout, text_options.width);
    const QByteArray text =
        options_.json
            ? format_report_json(report)
            : TerminalOutput::shown_lines(format_report_text(report, text_options)).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    if (!text.endsWith('\n'))
        std::fputc('\n', stdout);
    std::fflush(stdout);
    const int status = preflight_exit_status(report);
    if (status == preflight_exit_refused) {
        print_refusals(report);
        return exit_refused;
    }
    return status == preflight_exit_passed ? exit_completed : exit_usage;
}

void BatchFront::on_error(const QString& message) {
    outcome_seen_ = true;
    output_.print_line(QStringLiteral("ERROR: ") + message);
    if (stopping_)
        return;
    // The log may go to a file: the reason for the status goes to the terminal too.
    output_.finish();
    TerminalOutput::print_error(message);
    worker_->wait();
    end_with(exit_run_failed);
}

void BatchFront::on_thread_ended() {
    // Only a run that ended without its own notification gets here unhandled.
    if (ended_ || stopping_ || outcome_seen_)
        return;
    TerminalOutput::print_error(QStringLiteral("the conversion ended without reporting a result"));
    end_with(exit_run_failed);
}

void BatchFront::on_stop_signal() {
    // Like the window's Stop, nothing to do once the run is over: its last
    // notifications are already on their way.
    if (ended_ || stopping_ || !worker_->isRunning())
        return;
    stopping_ = true;
    worker_->requestInterruption();
    worker_->wait();
    // What the worker sent before it saw the stop comes first, in order.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(&output_, QEvent::MetaCall);
    output_.print_line(stopped_by_user_line());
    output_.finish();
    TerminalOutput::print_error(stopped_by_user_line());
    end_with(exit_interrupted);
}

void BatchFront::end_with(int exit_status) {
    ended_ = true;
    output_.finish();
    QCoreApplication::exit(exit_status);
}

} // namespace quorvane
