#include "batch/batch_front.h"

#include "conversion/conversion_worker.h"
#include "conversion/platform_catalogue.h"
#include "conversion/svg_listing.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quorvane {

namespace {

constexpr int min_scale = 1;
constexpr int max_scale = 10;
constexpr int bar_width = 24;
constexpr int tick_interval_ms = 1000;
const int stop_signals[] = {SIGINT, SIGTERM};

// The self-pipe: the signal handler may only write(2), the event loop reads.
int stop_pipe[2] = {-1, -1};

void write_stop_byte(int) {
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_pipe[1], &byte, 1);
    errno = saved_errno;
}

void write_bytes(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void print_error(const QString& text) {
    write_bytes(stderr, (QStringLiteral("quorvane-batch: ") + text + QLatin1Char('\n')).toUtf8());
}

void print_usage_error(const QString& text) {
    print_error(text);
    write_bytes(stderr, "Try 'quorvane-batch --help' for more information.\n");
}

QString help_text() {
    QString text = QStringLiteral(
        "Usage: quorvane-batch [--platform KEY]... [--all] [--scale N] [--square] [--progress] "
        "FOLDER\n"
        "\n"
        "Converts the SVG files at the top level of FOLDER for the chosen microstock\n"
        "platforms into FOLDER/Microstock_Ready, as the Quorvane window does.\n"
        "Standard output carries the window's conversion log, one line at a time.\n"
        "\n"
        "Options:\n"
        "  --platform KEY  make the files of one platform; repeat it, or separate\n"
        "                  several keys with commas\n"
        "  --all           every platform\n"
        "  --scale N       resolution scale, 1 to 10 (default 1)\n"
        "  --square        force a 1:1 aspect ratio\n"
        "  --progress      plain progress lines on standard error; without it a\n"
        "                  progress bar is drawn only when standard error is a terminal\n"
        "  -h, --help      show this text\n"
        "  --version       show the version\n"
        "\n"
        "Platform keys:\n");
    for (const PlatformEntry& entry : platform_catalogue()) {
        text += QStringLiteral("  %1%2\n")
                    .arg(QString::fromLatin1(entry.platform_key), -14)
                    .arg(QString::fromUtf8(entry.platform_text));
    }
    text +=
        QStringLiteral("\n"
                       "Exit status:\n"
                       "  0    the conversion completed\n"
                       "  1    the conversion failed\n"
                       "  2    usage error, a folder without SVG files or that cannot be read,\n"
                       "       or no platform chosen\n"
                       "  130  stopped by SIGINT or SIGTERM (a second signal ends at once)\n");
    return text;
}

QStringList all_platform_keys() {
    QStringList keys;
    for (const PlatformEntry& entry : platform_catalogue())
        keys.append(QString::fromLatin1(entry.platform_key));
    return keys;
}

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

int terminal_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// A terminal's Ctrl-C goes to the whole process group, Inkscape included.
// Inkscape would die first and the run would log a failed export and fall back
// to a plain copy before it saw the stop. The worker thread, and through it
// every child it starts, keeps the stop signals blocked, so that only this
// process sees them; the stop then kills the child itself.
void start_with_stop_signals_blocked(QThread& thread) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : stop_signals)
        sigaddset(&blocked, signal_number);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    thread.start(); // a new thread inherits the mask of the one that starts it
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace

QString without_trailing_slash(const QString& folder) {
    QString result = folder;
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

ParsedCommandLine parse_batch_command_line(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption platform_option(QStringLiteral("platform"), {}, QStringLiteral("KEY"));
    const QCommandLineOption all_option(QStringLiteral("all"));
    const QCommandLineOption scale_option(QStringLiteral("scale"), {}, QStringLiteral("N"));
    const QCommandLineOption square_option(QStringLiteral("square"));
    const QCommandLineOption progress_option(QStringLiteral("progress"));
    const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version_option(QStringLiteral("version"));
    parser.addOptions({platform_option, all_option, scale_option, square_option, progress_option,
                       help_option, version_option});

    ParsedCommandLine parsed;
    parsed.exit_status = exit_usage;
    if (!parser.parse(arguments)) {
        print_usage_error(parser.errorText());
        return parsed;
    }
    if (parser.isSet(help_option)) {
        write_bytes(stdout, help_text().toUtf8());
        parsed.exit_status = exit_completed;
        return parsed;
    }
    if (parser.isSet(version_option)) {
        write_bytes(stdout, "quorvane-batch " QUORVANE_VERSION "\n");
        parsed.exit_status = exit_completed;
        return parsed;
    }

    BatchOptions options;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        print_usage_error(QStringLiteral("missing FOLDER"));
        return parsed;
    }
    if (positional.size() > 1) {
        print_usage_error(QStringLiteral("expected one FOLDER, got %1: %2")
                              .arg(positional.size())
                              .arg(positional.join(QLatin1Char(' '))));
        return parsed;
    }
    if (positional.first().isEmpty()) {
        print_usage_error(QStringLiteral("FOLDER is empty"));
        return parsed;
    }
    options.folder = without_trailing_slash(positional.first());

    QStringList keys;
    for (const QString& value : parser.values(platform_option)) {
        for (const QString& part : value.split(QLatin1Char(','))) {
            const QString key = part.trimmed().toLower();
            if (key.isEmpty())
                continue;
            if (!find_platform(key)) {
                print_usage_error(QStringLiteral("unknown platform key '%1'; the keys are: %2")
                                      .arg(part, all_platform_keys().join(QStringLiteral(", "))));
                return parsed;
            }
            keys.append(key);
        }
    }
    if (parser.isSet(all_option))
        keys = all_platform_keys();
    options.platform_keys = in_catalogue_order(keys);

    if (parser.isSet(scale_option)) {
        const QString text = parser.value(scale_option);
        bool ok = false;
        const int scale = text.toInt(&ok);
        if (!ok || scale < min_scale || scale > max_scale) {
            print_usage_error(
                QStringLiteral("invalid scale '%1': expected a whole number from %2 to %3")
                    .arg(text)
                    .arg(min_scale)
                    .arg(max_scale));
            return parsed;
        }
        options.scale = scale;
    }
    options.square = parser.isSet(square_option);
    options.plain_progress = parser.isSet(progress_option);

    parsed.options = options;
    parsed.exit_status = exit_completed;
    return parsed;
}

BatchFront::BatchFront() {
    tick_.setInterval(tick_interval_ms);
    connect(&tick_, &QTimer::timeout, this, [this] {
        if (progress_seen_)
            draw_bar();
    });
}

BatchFront::~BatchFront() {
    // The worker's own destructor stops and waits for a run still going.
    worker_.reset();
    if (stop_notifier_) {
        delete stop_notifier_;
        for (const int signal_number : stop_signals)
            std::signal(signal_number, SIG_DFL);
        ::close(stop_pipe[0]);
        ::close(stop_pipe[1]);
        stop_pipe[0] = stop_pipe[1] = -1;
    }
}

int BatchFront::run(const QStringList& arguments) {
    const ParsedCommandLine parsed = parse_batch_command_line(arguments);
    if (!parsed.options)
        return parsed.exit_status;
    options_ = *parsed.options;
    stdout_is_terminal_ = is_terminal(STDOUT_FILENO);
    bar_mode_ = !options_.plain_progress && is_terminal(STDERR_FILENO);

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
    print_line(QStringLiteral("Selected folder: ") + folder);
    if (!listing.error.isEmpty()) {
        print_line(QStringLiteral("ERROR: Cannot read folder %1: %2").arg(folder, listing.error));
        print_error(QStringLiteral("cannot read folder %1: %2").arg(folder, listing.error));
        return std::nullopt;
    }
    if (listing.svg_files.isEmpty()) {
        print_line(QStringLiteral("WARNING: No SVG files found in the selected folder"));
        print_error(QStringLiteral("no SVG files found in %1").arg(folder));
        return std::nullopt;
    }
    print_line(QStringLiteral("Found %1 SVG files").arg(listing.svg_files.size()));
    print_line(QStringLiteral("Output directory: ") + output_root_for(folder));
    return listing.svg_files;
}

void BatchFront::start_worker(const QStringList& svg_files) {
    worker_ =
        std::make_unique<ConversionWorker>(svg_files, output_root_for(options_.folder),
                                           options_.platform_keys, options_.scale, options_.square);
    ConversionWorker* worker = worker_.get();
    connect(worker, &ConversionWorker::progress_update, this, &BatchFront::on_progress,
            Qt::QueuedConnection);
    connect(worker, &ConversionWorker::log_update, this, &BatchFront::on_log, Qt::QueuedConnection);
    connect(worker, &ConversionWorker::finished, this, &BatchFront::on_finished,
            Qt::QueuedConnection);
    connect(worker, &ConversionWorker::error_occurred, this, &BatchFront::on_error,
            Qt::QueuedConnection);
    // The thread's own end, which follows the run's last notification.
    connect(worker, &QThread::finished, this, &BatchFront::on_thread_ended, Qt::QueuedConnection);

    install_stop_signals();
    clock_.start();
    if (bar_mode_)
        tick_.start();
    start_with_stop_signals_blocked(*worker);

    print_line(QStringLiteral("=== Starting Conversion ==="));
    print_line(QStringLiteral("Files to process: %1").arg(svg_files.size()));
    print_line(QStringLiteral("Selected platforms: ") +
               options_.platform_keys.join(QStringLiteral(", ")));
    print_line(QStringLiteral("Scale factor: %1x").arg(options_.scale));
}

void BatchFront::install_stop_signals() {
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        print_error(QStringLiteral("cannot watch for SIGINT and SIGTERM: ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    stop_notifier_ = new QSocketNotifier(stop_pipe[0], QSocketNotifier::Read, this);
    connect(stop_notifier_, &QSocketNotifier::activated, this, &BatchFront::on_stop_signal);

    struct sigaction action {};
    action.sa_handler = write_stop_byte;
    sigemptyset(&action.sa_mask);
    // A second signal takes its default action: the way out of a stuck run.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal_number : stop_signals)
        ::sigaction(signal_number, &action, nullptr);
}

void BatchFront::on_progress(int value, const QString& text) {
    progress_value_ = value;
    progress_text_ = text;
    progress_seen_ = true;
    if (bar_mode_) {
        draw_bar();
    } else if (options_.plain_progress) {
        write_bytes(stderr, (QString::asprintf("%4d%% ", value) + text + QStringLiteral(" (") +
                             elapsed_text() + QStringLiteral(")\n"))
                                .toUtf8());
    }
}

void BatchFront::on_log(const QString& line) {
    print_line(line);
}

void BatchFront::on_finished() {
    outcome_seen_ = true;
    if (stopping_)
        return;
    worker_->wait();
    end_with(exit_completed);
}

void BatchFront::on_error(const QString& message) {
    outcome_seen_ = true;
    print_line(QStringLiteral("ERROR: ") + message);
    if (stopping_)
        return;
    worker_->wait();
    end_with(exit_run_failed);
}

void BatchFront::on_thread_ended() {
    // Only a run that ended without its own notification gets here unhandled.
    if (ended_ || stopping_ || outcome_seen_)
        return;
    print_error(QStringLiteral("the conversion ended without reporting a result"));
    end_with(exit_run_failed);
}

void BatchFront::on_stop_signal() {
    char bytes[16];
    while (::read(stop_pipe[0], bytes, sizeof bytes) > 0) {
    }
    // Like the window's Stop, nothing to do once the run is over: its last
    // notifications are already on their way.
    if (ended_ || stopping_ || !worker_->isRunning())
        return;
    stopping_ = true;
    worker_->requestInterruption();
    worker_->wait();
    // What the worker sent before it saw the stop comes first, in order.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    print_line(QStringLiteral("Conversion stopped by user"));
    end_with(exit_interrupted);
}

void BatchFront::end_with(int exit_status) {
    ended_ = true;
    tick_.stop();
    if (bar_shown_) {
        draw_bar();
        write_bytes(stderr, "\n");
        bar_shown_ = false;
    }
    bar_mode_ = false;
    QCoreApplication::exit(exit_status);
}

void BatchFront::print_line(const QString& line) {
    // On a shared terminal the log line takes the bar's place, then the bar
    // comes back below it.
    const bool move_bar = bar_shown_ && stdout_is_terminal_;
    if (move_bar)
        clear_bar();
    write_bytes(stdout, (line + QLatin1Char('\n')).toUtf8());
    if (move_bar)
        draw_bar();
}

void BatchFront::draw_bar() {
    if (!bar_mode_)
        return;
    const int filled = qBound(0, progress_value_, 100) * bar_width / 100;
    QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(bar_width - filled, QLatin1Char('-')) + QStringLiteral("] ") +
                   QString::asprintf("%3d%% ", progress_value_);
    const QString tail = QStringLiteral(" (") + elapsed_text() + QLatin1Char(')');
    // A line wider than the terminal would wrap, and \r would then redraw only
    // its last part.
    const qsizetype room = terminal_columns() - 1 - line.size() - tail.size();
    QString text = progress_text_;
    if (text.size() > room)
        text = room > 3 ? text.left(room - 3) + QStringLiteral("...") : QString();
    line += text + tail;
    write_bytes(stderr, (QLatin1Char('\r') + line + QStringLiteral("\x1b[K")).toUtf8());
    bar_shown_ = true;
}

void BatchFront::clear_bar() {
    write_bytes(stderr, "\r\x1b[K");
    bar_shown_ = false;
}

QString BatchFront::elapsed_text() const {
    const qint64 seconds = clock_.isValid() ? clock_.elapsed() / 1000 : 0;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const qint64 rest = seconds % 60;
    if (hours > 0)
        return QString::asprintf("%lld:%02lld:%02lld", hours, minutes, rest);
    return QString::asprintf("%lld:%02lld", minutes, rest);
}

} // namespace quorvane
