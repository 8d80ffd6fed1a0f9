#pragma once

#include <cstdio>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace quorvane {

// quorvane-batch's two streams: the log on standard output, the progress on
// standard error (a bar redrawn in place on a terminal, or plain lines), never
// mixed on one line.
class TerminalOutput : public QObject {
    Q_OBJECT

  public:
    TerminalOutput();

    // Chooses how progress shows: plain lines when asked, else a bar when
    // standard error is a terminal, else nothing. Starts the clock. The log
    // goes to standard error instead when standard output carries a report
    // that scripts parse.
    void start(bool plain_progress, bool log_to_stderr = false);
    void print_line(const QString& line);
    void show_progress(int value, const QString& text);
    // Leaves the bar's last state on its own line.
    void finish();

    // Every line goes to the terminal through terminal_text: a name's
    // control bytes (an ESC that would recolour or move the cursor) show as
    // \xNN, never act.
    static void print_error(const QString& text);
    // A report of several lines, each shown so; its line breaks stay.
    static QString shown_lines(const QString& text);
    // The width of the terminal stream writes to, or otherwise when it is none.
    static int columns(std::FILE* stream, int otherwise);

  private:
    void draw_bar();
    void clear_bar();
    QString elapsed_text() const;

    bool plain_progress_ = false;
    bool bar_mode_ = false;  // stderr is a terminal and plain lines were not asked for
    bool bar_shown_ = false; // the bar is on the current stderr line
    bool stdout_is_terminal_ = false;
    std::FILE* log_stream_ = stdout;
    int progress_value_ = 0;
    QString progress_text_;
    bool progress_seen_ = false;
    QElapsedTimer clock_;
    QTimer tick_; // redraws the elapsed time while one file takes long
};

} // namespace quorvane
