/*
 * Builds the one window and runs conversions from it on a worker thread. A chosen folder fills the
 * file list and the output root, the platform boxes give the rest of the selection, and
 * start_conversion hands both to a new worker whose signals come back queued, so window state is
 * touched on the GUI thread alone. Progress and log lines are gathered first and shown in batches
 * by a timer, or earlier when the window writes a line of its own or a run ends. Stopping, closing
 * and destroying the window all go through stop_and_wait, which blocks until the worker's thread
 * has ended.
 */
#include "app/svg_converter_app.h"

#include "base/file_io.h"
#include "conversion/conversion_worker.h"
#include "conversion/platform_catalogue.h"
#include "conversion/run_texts.h"
#include "conversion/svg_listing.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The disabled rule is needed because the plain QPushButton rule would otherwise keep the button
// blue while it cannot be pressed.
const char* const start_button_style =
    "QPushButton {"
    " background-color: #007BFF;"
    " color: white;"
    " border-radius: 4px;"
    " padding: 2px 8px;"
    "}"
    "QPushButton:hover { background-color: #0056b3; }"
    "QPushButton:pressed { background-color: #004085; }"
    "QPushButton:disabled { background-color: #CCCCCC; color: #666666; }";

// Gives a bare program name, so QProcess has to find it on the system's search path;
// open_output_folder passes the folder as its only argument.
QString launcher_for_this_system() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("open");
#elif defined(Q_OS_WIN)
    return QStringLiteral("explorer");
#else
    return QStringLiteral("xdg-open");
#endif
}

} // namespace

// The widgets come first and the timer after them. The paths that show or queue worker output use
// show_timer_ without a null check, so nothing in init_ui may log or report progress.
SVGConverterApp::SVGConverterApp(QWidget* parent) : QMainWindow(parent) {
    init_ui();
    // A fast run sends thousands of notifications a second; they are shown
    // together at a pace a person can read, so that the window keeps up.
    show_timer_ = new QTimer(this);
    // Single shot, and started only while idle: the first notification opens a wait of 50 ms and
    // later ones join it. Lines arriving at 0, 10 and 49 ms are shown together at 50 ms;
    // restarting the timer for each one would put the display off for as long as a busy run keeps
    // sending.
    show_timer_->setSingleShot(true);
    show_timer_->setInterval(show_interval_ms);
    connect(show_timer_, &QTimer::timeout, this, &SVGConverterApp::show_worker_notifications);
}

// The worker is a child object of the window and is deleted by the base class after this body.
// Destroying a QThread that still runs ends the program, so the thread has to be over by then,
// also when the window goes without a close event.
SVGConverterApp::~SVGConverterApp() {
    stop_and_wait();
}

void SVGConverterApp::init_ui() {
    setWindowTitle(QStringLiteral("Quorvane"));
    setGeometry(100, 100, 800, 700);

    // The sections are made without a parent; adding them to this layout gives them to the central
    // widget, which the window then owns. The order of the calls is the order on screen from top
    // to bottom, and it also decides which member widgets exist when a later section is built.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(create_heading());
    layout->addWidget(create_file_section());
    layout->addWidget(create_scale_section());
    layout->addWidget(create_platform_section());
    layout->addWidget(create_progress_section());
    layout->addWidget(create_button_section());
    layout->addWidget(create_log_section());
    layout->addWidget(create_footer());
    setCentralWidget(central);
}

QWidget* SVGConverterApp::create_heading() {
    auto* heading = new QLabel(QStringLiteral("Quorvane"));
    heading->setFont(QFont(QStringLiteral("Arial"), 16, QFont::Bold));
    heading->setAlignment(Qt::AlignCenter);
    return heading;
}

QWidget* SVGConverterApp::create_file_section() {
    auto* group = new QGroupBox(QStringLiteral("Input Folder"));
    auto* layout = new QVBoxLayout(group);
    auto* row = new QHBoxLayout();
    file_label = new QLabel(QStringLiteral("No folder selected"));
    // Folder names are shown as they are, never as markup.
    file_label->setTextFormat(Qt::PlainText);
    auto* browse = new QPushButton(QStringLiteral("Select Folder with SVG Files"));
    connect(browse, &QPushButton::clicked, this, &SVGConverterApp::browse_folder);
    row->addWidget(file_label);
    row->addWidget(browse);
    layout->addLayout(row);
    return group;
}

QWidget* SVGConverterApp::create_scale_section() {
    auto* group = new QGroupBox(QStringLiteral("Scale Factor (Optional)"));
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(new QLabel(QStringLiteral("Resolution Scale:")));
    scale_combo = new QComboBox();
    // Each entry carries its factor as item data, which start_conversion reads back, so the shown
    // text such as "2x" never has to be parsed. Index 0 is therefore min_scale_factor.
    for (int scale = min_scale_factor; scale <= max_scale_factor; ++scale)
        scale_combo->addItem(QString::number(scale) + QLatin1Char('x'), scale);
    scale_combo->setCurrentIndex(0);
    layout->addWidget(scale_combo);
    force_1x1_checkbox = new QCheckBox(QStringLiteral("Force 1:1 Aspect Ratio"));
    layout->addWidget(force_1x1_checkbox);
    layout->addStretch();
    return group;
}

QWidget* SVGConverterApp::create_platform_section() {
    auto* group = new QGroupBox(QStringLiteral("Select Output Platforms"));
    auto* grid = new QGridLayout(group);
    for (const PlatformEntry& entry : platform_catalogue()) {
        auto* box = new QCheckBox(QString::fromUtf8(entry.platform_text));
        // The slot uses start_btn, which create_button_section makes only later. A box must not be
        // checked while this section is being built, or the slot would run on a null button; a
        // preset selection belongs after init_ui.
        connect(box, &QCheckBox::stateChanged, this, &SVGConverterApp::_update_start_button_state);
        grid->addWidget(box, entry.row, entry.col);
        // Appended in catalogue order, which checked_platforms keeps and so passes on to the
        // worker and the log.
        platform_checkboxes.append({QString::fromLatin1(entry.platform_key), box});
    }
    auto* row = new QHBoxLayout();
    auto* select_all = new QPushButton(QStringLiteral("Select All"));
    connect(select_all, &QPushButton::clicked, this, &SVGConverterApp::select_all_platforms);
    auto* deselect_all = new QPushButton(QStringLiteral("Deselect All"));
    connect(deselect_all, &QPushButton::clicked, this, &SVGConverterApp::deselect_all_platforms);
    row->addWidget(select_all);
    row->addWidget(deselect_all);
    row->addStretch();
    // The buttons take grid row 4 across columns 0 and 1, so the catalogue's boxes have to stay in
    // the rows above; an entry placed in row 4 would share a cell with them.
    grid->addLayout(row, 4, 0, 1, 2);
    return group;
}

QWidget* SVGConverterApp::create_progress_section() {
    auto* group = new QGroupBox(QStringLiteral("Progress"));
    auto* layout = new QVBoxLayout(group);
    progress_bar = new QProgressBar();
    // Percent: the value of update_progress goes to the bar unchanged, and QProgressBar ignores a
    // value outside this range.
    progress_bar->setRange(0, 100);
    progress_label = new QLabel(QStringLiteral("Ready to start conversion"));
    // Progress texts come from the worker and may hold file names, so they are not read as markup
    // either.
    progress_label->setTextFormat(Qt::PlainText);
    layout->addWidget(progress_bar);
    layout->addWidget(progress_label);
    return group;
}

QWidget* SVGConverterApp::create_button_section() {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    start_btn = new QPushButton(QStringLiteral("Start Conversion"));
    start_btn->setStyleSheet(QString::fromLatin1(start_button_style));
    // Disabled until _update_start_button_state finds files, a checked platform and no run.
    start_btn->setEnabled(false);
    connect(start_btn, &QPushButton::clicked, this, &SVGConverterApp::start_conversion);
    stop_btn = new QPushButton(QStringLiteral("Stop"));
    stop_btn->setEnabled(false);
    connect(stop_btn, &QPushButton::clicked, this, &SVGConverterApp::stop_conversion);
    open_folder_btn = new QPushButton(QStringLiteral("Open Output Folder"));
    open_folder_btn->setEnabled(false);
    connect(open_folder_btn, &QPushButton::clicked, this, &SVGConverterApp::open_output_folder);
    layout->addWidget(start_btn);
    layout->addWidget(stop_btn);
    layout->addWidget(open_folder_btn);
    layout->addStretch();
    return row;
}

QWidget* SVGConverterApp::create_log_section() {
    auto* group = new QGroupBox(QStringLiteral("Conversion Log"));
    auto* layout = new QVBoxLayout(group);
    log_text = new QTextEdit();
    log_text->setReadOnly(true);
    // A run logs thousands of lines: nothing to undo, nothing to remember.
    log_text->setUndoRedoEnabled(false);
    log_text->setMaximumHeight(200);
    // The text area lays out a new line, and reports its new height, later
    // than the line is appended: the view follows the newest worker line as
    // the scroll range grows, until the user scrolls or the window adds a line
    // of its own.
    QScrollBar* scroll = log_text->verticalScrollBar();
    // Only the range change tells when the new height is known; setting the value right after the
    // insertion may still use the old maximum.
    connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
        if (log_follows_newest_line_)
            scroll->setValue(maximum);
    });
    // actionTriggered comes from the user's own scrolling and not from setValue, so the following
    // above does not switch itself off.
    connect(scroll, &QScrollBar::actionTriggered, this,
            [this] { log_follows_newest_line_ = false; });
    layout->addWidget(log_text);
    return group;
}

QWidget* SVGConverterApp::create_footer() {
    // Both values go into one arg call, which fills the two places in a single pass: a "%2" inside
    // an address stays as it is. With two chained calls the second would replace it. Escaping
    // keeps a quote or an ampersand from breaking the tag.
    const auto link = [](const char* target, const char* text) {
        return QStringLiteral("<a href=\"%1\">%2</a>")
            .arg(QString::fromUtf8(target).toHtmlEscaped(),
                 QString::fromUtf8(text).toHtmlEscaped());
    };
    // The QUORVANE_ names have to be string literals set by the build; the mail address is joined
    // to "mailto:" by the compiler, which works for literals only.
    const QString html = QStringLiteral("Develop by ") +
                         link(QUORVANE_SITE_URL, QUORVANE_SITE_TEXT) +
                         QStringLiteral("<br>Donate to support development ") +
                         link(QUORVANE_DONATE_URL, QUORVANE_DONATE_TEXT) +
                         QStringLiteral("<br> Report issue and Feature feedback? ") +
                         link("mailto:" QUORVANE_FEEDBACK_MAIL, "Send feedback") +
                         QStringLiteral("<br>Version 0.01");
    auto* footer = new QLabel(html);
    footer->setTextFormat(Qt::RichText);
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(QStringLiteral("font-size: 10px; color: #666;"));
    footer->setOpenExternalLinks(true);
    return footer;
}

// A linear search, enough for a short list of boxes; an unknown key gives null, which the caller
// has to check.
QCheckBox* SVGConverterApp::platform_checkbox(const QString& platform_key) const {
    for (const auto& [key, box] : platform_checkboxes) {
        if (key == platform_key)
            return box;
    }
    return nullptr;
}

QStringList SVGConverterApp::checked_platforms() const {
    QStringList keys;
    for (const auto& [key, box] : platform_checkboxes) {
        if (box->isChecked())
            keys.append(key);
    }
    return keys;
}

// The QPointer turns null by itself once the worker is deleted, so this is also right before the
// first run and after a deleteLater has taken effect.
bool SVGConverterApp::run_in_progress() const {
    return worker && worker->isRunning();
}

// Clearing the flag has to follow the flush: showing pending worker lines turns following on, and
// the line added here would then pull the view down as the scroll range grows.
void SVGConverterApp::append_log(const QString& line) {
    // The worker's lines that came before it go first.
    show_worker_notifications();
    log_follows_newest_line_ = false;
    insert_log_line(line);
}

void SVGConverterApp::insert_log_line(const QString& line) {
    // Appended through a cursor as plain text: QTextEdit::append would take a
    // name such as "<img src=x.png>.svg" for markup.
    QTextCursor cursor(log_text->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one empty paragraph. Starting a new block for the first line
    // too would leave a blank line at the top of the log.
    if (!log_text->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
}

QString SVGConverterApp::ask_for_folder() {
    return QFileDialog::getExistingDirectory(this, QStringLiteral("Select Folder with SVG Files"));
}

// exec runs an event loop of its own until the box is answered, so timers and queued worker
// signals are still handled meanwhile. Callers therefore bring buttons and labels into their final
// state before they call this.
void SVGConverterApp::show_message(QMessageBox::Icon icon, const QString& title,
                                   const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SVGConverterApp::browse_folder() {
    // An empty string means the chooser was cancelled; the earlier selection then stays untouched.
    const QString folder = ask_for_folder();
    if (folder.isEmpty())
        return;
    input_dir = folder;

    const SvgListing listing = list_svg_files(folder);
    // A folder that cannot be listed selects nothing.
    svg_files = listing.error.isEmpty() ? listing.svg_files : QStringList();
    // The output root follows the file list: with nothing to convert it is empty too, and
    // open_output_folder then answers with its warning instead of opening the folder of an earlier
    // selection.
    output_dir = svg_files.isEmpty() ? QString() : output_root_for(folder);
    file_label->setText(folder_label_text(folder, listing));
    for (const QString& line : folder_log_lines(folder, listing))
        append_log(line);
    _update_start_button_state();
}

// The rule for Start while the selection changes. It runs on each change of a platform box and
// after a folder is chosen; the run check keeps such a change from enabling Start in the middle of
// a run.
void SVGConverterApp::_update_start_button_state() {
    start_btn->setEnabled(!svg_files.isEmpty() && !checked_platforms().isEmpty() &&
                          !run_in_progress());
}

// Each box whose state really changes emits stateChanged, so the Start button is brought up to
// date without a call here.
void SVGConverterApp::select_all_platforms() {
    for (const auto& [key, box] : platform_checkboxes)
        box->setChecked(true);
}

void SVGConverterApp::deselect_all_platforms() {
    for (const auto& [key, box] : platform_checkboxes)
        box->setChecked(false);
}

void SVGConverterApp::start_conversion() {
    // The selection is checked again although Start is normally disabled without one: the end of a
    // run enables the button without looking at the files or the boxes, so a click can arrive here
    // with either of them empty.
    if (svg_files.isEmpty()) {
        show_message(QMessageBox::Warning, QStringLiteral("Warning"),
                     QStringLiteral("Please select SVG files first!"));
        return;
    }
    const QStringList selected = checked_platforms();
    if (selected.isEmpty()) {
        show_message(QMessageBox::Warning, QStringLiteral("Warning"),
                     QStringLiteral("Please select at least one output platform!"));
        return;
    }
    start_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    progress_bar->setValue(0);

    const int scale = scale_combo->currentData().toInt();
    const bool square = force_1x1_checkbox->isChecked();

    if (worker)
        worker->deleteLater(); // its run has ended; queued notifications still arrive
    // The window becomes the worker's parent, and the time limit and the connections are set
    // before start, while no other thread uses the object and no signal can be missed.
    worker = new ConversionWorker(svg_files, output_dir, selected, scale, square, this);
    if (inkscape_time_limit_seconds)
        worker->set_inkscape_time_limit(*inkscape_time_limit_seconds);
    // Queued, so that the slots run on the window's thread from its event loop, whichever thread
    // emits. Signals from one thread arrive in the order they were emitted, so a failure reported
    // before finished is already counted when conversion_finished looks.
    connect(worker, &ConversionWorker::progress_update, this, &SVGConverterApp::update_progress,
            Qt::QueuedConnection);
    connect(worker, &ConversionWorker::log_update, this, &SVGConverterApp::update_log,
            Qt::QueuedConnection);
    connect(worker, &ConversionWorker::finished, this, &SVGConverterApp::conversion_finished,
            Qt::QueuedConnection);
    connect(worker, &ConversionWorker::error_occurred, this, &SVGConverterApp::conversion_error,
            Qt::QueuedConnection);
    // Cleared before start, as the list and the count belong to one run and conversion_finished
    // builds its verdict from both. The count is kept apart from svg_files because another folder
    // can be chosen before the run ends.
    failed_files_.clear();
    run_files_ = svg_files.size();
    connect(
        worker, &ConversionWorker::file_failed, this,
        [this](const QString& file_name, const QString&) { failed_files_.append(file_name); },
        Qt::QueuedConnection);
    worker->start();

    // These lines come before the new worker's lines even though its thread is already running:
    // its queued signals cannot be delivered until this method returns to the event loop.
    for (const QString& line : start_log_lines(svg_files.size(), selected, scale))
        append_log(line);
}

// requestInterruption only sets a flag that the worker has to look at, so the wait lasts until it
// does. The wait has no time limit and blocks the event loop; signals the worker emits meanwhile
// stay queued.
void SVGConverterApp::stop_and_wait() {
    if (!run_in_progress())
        return;
    worker->requestInterruption();
    worker->wait();
}

void SVGConverterApp::stop_conversion() {
    // The run may have ended by itself just before the click; its own end then sets the buttons
    // and the log gets no line about a stop.
    if (!run_in_progress())
        return;
    stop_and_wait();
    start_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    open_folder_btn->setEnabled(true);
    append_log(stopped_by_user_line());
}

void SVGConverterApp::update_progress(int value, const QString& text) {
    // Only the newest progress is kept, since an older value would be overwritten before anyone
    // saw it. Log lines are all kept, in order.
    pending_progress_ = {value, text};
    if (!show_timer_->isActive())
        show_timer_->start();
}

void SVGConverterApp::update_log(const QString& message) {
    pending_log_lines_.append(message);
    if (!show_timer_->isActive())
        show_timer_->start();
}

void SVGConverterApp::show_worker_notifications() {
    // Also called directly by append_log and at the end of a run; stopping the timer spares a
    // second pass with nothing to show.
    show_timer_->stop();
    if (pending_progress_) {
        progress_bar->setValue(pending_progress_->first);
        progress_label->setText(pending_progress_->second);
        pending_progress_.reset();
    }
    if (pending_log_lines_.isEmpty())
        return;
    // One edit of the document for the lines that came together, each still
    // a paragraph of its own.
    QTextCursor cursor(log_text->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (const QString& line : std::as_const(pending_log_lines_)) {
        if (!log_text->document()->isEmpty())
            cursor.insertBlock();
        cursor.insertText(line);
    }
    cursor.endEditBlock();
    pending_log_lines_.clear();
    log_follows_newest_line_ = true;
    // Goes to the bottom as far as the height is known now; the rangeChanged handler does the rest
    // once the new lines are laid out.
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

void SVGConverterApp::conversion_finished() {
    // finished is the run's last act: let its thread end, so that the Start
    // rule sees no run in progress from here on.
    if (worker)
        worker->wait();
    // The last progress text has to be shown first. Left pending, it would replace the closing
    // text set below when the timer fires.
    show_worker_notifications();
    start_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    open_folder_btn->setEnabled(true);
    // A run that could not deliver every file whole has not succeeded,
    // though it made all it could.
    if (!failed_files_.isEmpty()) {
        // With 2 failures among 40 files the box reads "2 of 40 files were not delivered whole:
        // a.svg, b.svg. The log says why."
        progress_label->setText(QStringLiteral("Conversion completed with errors"));
        show_message(
            QMessageBox::Warning, QStringLiteral("Warning"),
            QString::number(failed_files_.size()) + QStringLiteral(" of ") +
                QString::number(run_files_) + QStringLiteral(" files were not delivered whole: ") +
                failed_files_.join(QStringLiteral(", ")) + QStringLiteral(". The log says why."));
        return;
    }
    progress_label->setText(QStringLiteral("Conversion completed!"));
    show_message(QMessageBox::Information, QStringLiteral("Success"),
                 QStringLiteral("Conversion completed successfully!"));
}

// Ends the run like conversion_finished, but leaves the Open Output Folder button as it was. The
// flush comes before the label for the same reason as there, and the error is logged before the
// box waits for an answer.
void SVGConverterApp::conversion_error(const QString& error_message) {
    if (worker)
        worker->wait();
    show_worker_notifications();
    start_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    progress_label->setText(QStringLiteral("Error occurred during conversion"));
    append_log(QStringLiteral("ERROR: ") + error_message);
    show_message(QMessageBox::Critical, QStringLiteral("Error"),
                 QStringLiteral("An error occurred: ") + error_message);
}

void SVGConverterApp::open_output_folder() {
    // Looked up at the time of the click, as the folder may have been removed since the run or
    // never made.
    if (output_dir.isEmpty() || !entry_exists(output_dir)) {
        show_message(QMessageBox::Warning, QStringLiteral("Warning"),
                     QStringLiteral("Output folder does not exist!"));
        return;
    }
    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    launcher.setInputChannelMode(QProcess::ForwardedInputChannel);
    launcher.start(launcher_for_this_system(), {output_dir});
    // No time limit: the call returns once the launcher runs or could not be started, and only the
    // second case is reported as a failure.
    if (!launcher.waitForStarted(-1)) {
        const QString error = launcher.errorString();
        show_message(QMessageBox::Warning, QStringLiteral("Warning"),
                     QStringLiteral("Could not open output folder: ") + error);
        append_log(QStringLiteral("ERROR: Could not open output folder: ") + error);
        return;
    }
    // The launcher is a local object, and a QProcess destroyed while its program runs kills that
    // program. The window does not react until the launcher has exited.
    launcher.waitForFinished(-1);
    append_log(QStringLiteral("Opened output folder: ") + output_dir);
}

void SVGConverterApp::closeEvent(QCloseEvent* event) {
    // A run still in progress ends as on Stop before the window goes.
    stop_and_wait();
    event->accept();
}

} // namespace quorvane
