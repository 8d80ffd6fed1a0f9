/*
 * Keeps a progress bar and log lines apart on what may be one terminal. start() picks the streams
 * and the mode and has to come before the rest; show_progress() stores the latest value and text,
 * which the timer redraws each second so that the elapsed time moves on. print_line() lifts the
 * bar out of the way when both share a screen, and finish() ends the bar for good.
 */
#include "batch/terminal_output.h"

#include "base/native_path.h"

#include <QtGlobal>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quorvane {

namespace {

constexpr int bar_width = 24;
constexpr int tick_interval_ms = 1000;

// The flush after each write keeps the order on screen equal to the order of the calls, although
// stdout and stderr have separate buffers.
void write_bytes(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

// Asked again at each draw, so the bar follows a resized window.
int terminal_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

TerminalOutput::TerminalOutput() {
    tick_.setInterval(tick_interval_ms);
    connect(&tick_, &QTimer::timeout, this, [this] {
        // Until the first show_progress() there is no value or text to draw.
        if (progress_seen_)
            draw_bar();
    });
}

void TerminalOutput::start(bool plain_progress, bool log_to_stderr) {
    plain_progress_ = plain_progress;
    log_stream_ = log_to_stderr ? stderr : stdout;
    stdout_is_terminal_ = is_terminal(STDOUT_FILENO);
    bar_mode_ = !plain_progress && is_terminal(STDERR_FILENO);
    clock_.start();
    if (bar_mode_)
        tick_.start();
}

int TerminalOutput::columns(std::FILE* stream, int otherwise) {
    winsize size{};
    const int fd = ::fileno(stream);
    if (is_terminal(fd) && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return otherwise;
}

QString TerminalOutput::shown_lines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = terminal_text(line);
    return lines.join(QLatin1Char('\n'));
}

void TerminalOutput::print_error(const QString& text) {
    write_bytes(
        stderr,
        (QStringLiteral("quorvane-batch: ") + terminal_text(text) + QLatin1Char('\n')).toUtf8());
}

void TerminalOutput::show_progress(int value, const QString& text) {
    progress_value_ = value;
    progress_text_ = terminal_text(text);
    progress_seen_ = true;
    if (bar_mode_) {
        draw_bar();
    } else if (plain_progress_) {
        write_bytes(stderr, (QString::asprintf("%4d%% ", value) + progress_text_ +
                             QStringLiteral(" (") + elapsed_text() + QStringLiteral(")\n"))
                                .toUtf8());
    }
}

// The last draw has to come before bar_mode_ is cleared, since draw_bar() does nothing without it.
// A second call finds no bar and writes nothing.
void TerminalOutput::finish() {
    tick_.stop();
    if (bar_shown_) {
        draw_bar();
        write_bytes(stderr, "\n");
        bar_shown_ = false;
    }
    bar_mode_ = false;
}

void TerminalOutput::print_line(const QString& line) {
    // On a shared terminal the log line takes the bar's place, then the bar
    // comes back below it.
    const bool move_bar = bar_shown_ && (log_stream_ == stderr || stdout_is_terminal_);
    if (move_bar)
        clear_bar();
    write_bytes(log_stream_, (terminal_text(line) + QLatin1Char('\n')).toUtf8());
    if (move_bar)
        draw_bar();
}

void TerminalOutput::draw_bar() {
    if (!bar_mode_)
        return;
    // Whole-number division fills the bar only at 100: 50 gives 12 cells, 99 gives 23 of 24. The
    // bound keeps both repeat counts from going negative.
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
    // The escape clears what a longer earlier line left to the right.
    write_bytes(stderr, (QLatin1Char('\r') + line + QStringLiteral("\x1b[K")).toUtf8());
    bar_shown_ = true;
}

void TerminalOutput::clear_bar() {
    write_bytes(stderr, "\r\x1b[K");
    bar_shown_ = false;
}

// 65 seconds show as 1:05, and 3725 as 1:02:05. Before start() the clock is invalid and counts as
// zero.
QString TerminalOutput::elapsed_text() const {
    const qint64 seconds = clock_.isValid() ? clock_.elapsed() / 1000 : 0;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const qint64 rest = seconds % 60;
    if (hours > 0)
        return QString::asprintf("%lld:%02lld:%02lld", hours, minutes, rest);
    return QString::asprintf("%lld:%02lld", minutes, rest);
}

} // namespace quorvane
