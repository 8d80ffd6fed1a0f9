/*
 * Plans an upload as a dry run, shows what would be sent, and runs the same kind of worker again
 * in earnest when Send is pressed. The constructor starts the dry run, whose end sets planned_ and
 * can_send_; send does nothing before that. Both runs report to the same slots, which keep one
 * table row for each platform and file, so the sending overwrites the states of the plan. worker_
 * is set from start until show_finished or stop_worker clears it, and the buttons follow it.
 */
#include "check_window/upload_dialog.h"

#include "check_window/named_widgets.h"
#include "check_window/upload_worker.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <array>

namespace quorvane {

namespace {

// clang-format off
constexpr std::array<const char*, 5> plan_columns{{"Platform", "File", "Size", "State", "Why"}};

// The texts are more than labels: counts_of and show_finished recognise a row's state by comparing
// its cell with them, so no two states may share a text.
struct StateText {
    UploadFileState state;
    const char* text;
};
constexpr std::array<StateText, 6> state_texts{{
    {UploadFileState::to_send,   "To send"},
    {UploadFileState::on_server, "On the server already"},
    {UploadFileState::refused,   "Refused by the check"},
    {UploadFileState::kept,      "Stays"},
    {UploadFileState::sent,      "Sent"},
    {UploadFileState::failed,    "Failed"},
}};
// clang-format on

QString state_text(UploadFileState state) {
    for (const StateText& entry : state_texts) {
        if (entry.state == state)
            return QString::fromLatin1(entry.text);
    }
    // A state without an entry in the list shows as an empty cell, and counts_of then counts it as
    // kept.
    return {};
}

// "3.4 MB", the same whatever the locale.
QString size_text(qint64 bytes) {
    // Sizes go by powers of 1000, not 1024: 3,400,000 bytes make the example above.
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString files_text(int count) {
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

// In a dry run counts.sent holds the files that would be sent, so one struct serves both runs and
// only the wording differs.
QString counts_text(const UploadCounts& counts, bool dry_run) {
    return QStringLiteral("%1 %2, %3 on the server already, %4 refused by the check, %5 kept "
                          "back, %6 failed.")
        .arg(files_text(counts.sent), dry_run ? QStringLiteral("to send") : QStringLiteral("sent"))
        .arg(counts.up_to_date)
        .arg(counts.refused)
        .arg(counts.kept)
        .arg(counts.failed);
}

const QString stopped_reason =
    QStringLiteral("the upload was stopped; the next upload sends it, resuming what went of it");

// The table's rows counted by their state: the summary adds up to the plan
// shown, platforms a stop never reached included.
UploadCounts counts_of(const QTableWidget& table, int state_column) {
    UploadCounts counts;
    for (int row = 0; row < table.rowCount(); ++row) {
        // Every cell has an item because row_of fills the whole row when it adds one, so none of
        // these pointers is null.
        const QString text = table.item(row, state_column)->text();
        if (text == state_text(UploadFileState::sent))
            ++counts.sent;
        else if (text == state_text(UploadFileState::on_server))
            ++counts.up_to_date;
        else if (text == state_text(UploadFileState::refused))
            ++counts.refused;
        else if (text == state_text(UploadFileState::failed))
            ++counts.failed;
        else
            ++counts.kept; // stays, or left by a stop
    }
    return counts;
}

} // namespace

UploadDialog::UploadDialog(const QString& folder, const PreflightReport& report, QWidget* parent)
    : QDialog(parent), folder_(folder), report_(report) {
    // The widgets have to exist first: start writes to the labels and sets the buttons.
    init_ui();
    start(true);
}

// The worker is a child of the dialog and would be deleted with it, and a QThread must not be
// destroyed while it runs. It is therefore ended here, before the base class deletes the children.
UploadDialog::~UploadDialog() {
    stop_worker();
}

void UploadDialog::init_ui() {
    setWindowTitle(QStringLiteral("Upload"));
    resize(900, 620);
    auto* layout = new QVBoxLayout(this);
    status_label = plain_label(QString());
    status_label->setWordWrap(true);
    layout->addWidget(status_label);

    // Starts without rows; row_of adds them as the worker names files.
    plan_table = named(new QTableWidget(0, int(plan_columns.size())), QStringLiteral("Plan"));
    QStringList titles;
    for (const char* title : plan_columns)
        titles.append(QString::fromLatin1(title));
    plan_table->setHorizontalHeaderLabels(titles);
    plan_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    plan_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    plan_table->setAlternatingRowColors(true);
    plan_table->setWordWrap(false);
    plan_table->verticalHeader()->setVisible(false);
    plan_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(plan_table, 2);

    progress_bar = new QProgressBar();
    // The bar counts in thousandths, and show_progress scales to this same 1000.
    progress_bar->setRange(0, 1000);
    progress_bar->setVisible(false);
    layout->addWidget(progress_bar);

    log_view = named(new QPlainTextEdit(), QStringLiteral("Upload log"));
    log_view->setReadOnly(true);
    log_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the buttons, as in every other read-only view.
    log_view->setTabChangesFocus(true);
    layout->addWidget(log_view, 1);

    summary_label = plain_label(QString());
    summary_label->setWordWrap(true);
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary_label);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    send_btn = named_button(QStringLiteral("Send"));
    connect(send_btn, &QPushButton::clicked, this, &UploadDialog::send);
    buttons->addWidget(send_btn);
    cancel_btn = named_button(QStringLiteral("Cancel"));
    connect(cancel_btn, &QPushButton::clicked, this, &UploadDialog::cancel);
    buttons->addWidget(cancel_btn);
    close_btn = named_button(QStringLiteral("Close"));
    connect(close_btn, &QPushButton::clicked, this, &UploadDialog::reject);
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);
    // Enter never sends by accident: the default button closes.
    send_btn->setAutoDefault(false);
    // Push buttons in a dialog are auto-default, so one with the focus would take Enter from the
    // default button.
    cancel_btn->setAutoDefault(false);
    close_btn->setDefault(true);
}

// Expects no worker to be in hand, since worker_ is overwritten: the constructor calls it once,
// and send checks first.
void UploadDialog::start(bool dry_run) {
    UploadRequest request;
    request.folder = folder_;
    request.dry_run = dry_run;
    sending_ = !dry_run;
    worker_ = new UploadWorker(request, report_, this);
    // Connected before the thread starts, so no early line or state is lost.
    connect(worker_, &UploadWorker::line_told, this, &UploadDialog::show_line);
    // Naming the dialog as context makes the lambda run in the dialog's thread, where the log may
    // be touched.
    connect(worker_, &UploadWorker::error_told, this,
            [this](const QString& text) { show_line(QStringLiteral("ERROR: ") + text); });
    connect(worker_, &UploadWorker::file_state_changed, this, &UploadDialog::show_file_state);
    connect(worker_, &UploadWorker::file_progress, this, &UploadDialog::show_progress);
    connect(worker_, &UploadWorker::upload_finished, this, &UploadDialog::show_finished);
    set_status(dry_run ? QStringLiteral("Working out what goes where...")
                       : QStringLiteral("Sending..."));
    set_label_text(summary_label, QString());
    // Forgets the last file, so that a file of the same name in the new run starts its own clock.
    progress_file_.clear();
    update_buttons();
    worker_->start();
}

void UploadDialog::send() {
    // Checked here as well as through the button, so a call from elsewhere cannot start a second
    // run or send before the plan is known.
    if (worker_ || !planned_ || !can_send_)
        return;
    // A blank line parts the sending's log from what stands above it.
    log_view->appendPlainText(QString());
    start(false);
}

void UploadDialog::cancel() {
    // Only a sending can be cancelled; a dry run is ended by closing the dialog.
    if (!worker_ || !sending_)
        return;
    // This only asks, without waiting, so the window stays responsive. The worker ends in its own
    // time and show_finished does the rest.
    worker_->requestInterruption();
    set_status(QStringLiteral("Stopping: the file being sent stays on the server half sent, for "
                              "the next upload to resume..."));
    // Set directly, because worker_ and sending_ still hold and update_buttons would enable the
    // button again. It stays off until the run has finished, so the stop is asked for once.
    cancel_btn->setEnabled(false);
}

void UploadDialog::reject() {
    // Closing stops a sending: what was half sent stays for the next upload.
    stop_worker();
    QDialog::reject();
}

// Finds the row of a file or adds it, with platform and file name as the key because the same file
// name may go to several platforms. The stored row numbers hold only while the table is neither
// sorted nor loses rows.
int UploadDialog::row_of(const QString& platform_name, const QString& file_name) {
    const QString key = platform_name + QLatin1Char('/') + file_name;
    if (const auto found = rows_.constFind(key); found != rows_.cend())
        return *found;
    const int row = plan_table->rowCount();
    plan_table->insertRow(row);
    for (int column = 0; column < int(plan_columns.size()); ++column)
        plan_table->setItem(row, column, new QTableWidgetItem());
    plan_table->item(row, platform_column)->setText(platform_name);
    plan_table->item(row, file_column)->setText(file_name);
    plan_table->item(row, size_column)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rows_.insert(key, row);
    return row;
}

void UploadDialog::show_file_state(const UploadFileEvent& event) {
    const int row = row_of(event.platform_name, event.file_name);
    // Files the plan leaves aside are not read: no size is known for them.
    plan_table->item(row, size_column)->setText(event.size > 0 ? size_text(event.size) : QString());
    plan_table->item(row, state_column)->setText(state_text(event.state));
    plan_table->item(row, why_column)->setText(event.reason);
    // A long reason reads whole in its cell's tip.
    plan_table->item(row, why_column)->setToolTip(event.reason);
}

void UploadDialog::show_progress(const QString& platform_name, const QString& file_name,
                                 qint64 sent, qint64 total) {
    const QString file = platform_name + QLatin1Char('/') + file_name;
    // The first report of a file sets the starting point for its rate and marks its row; later
    // ones only move the bar.
    if (file != progress_file_) {
        // The rate counts from where this file's sending began (a resume starts late).
        progress_file_ = file;
        progress_first_ = sent;
        progress_clock_.start();
        const int row = row_of(platform_name, file_name);
        plan_table->item(row, state_column)->setText(QStringLiteral("Sending"));
        plan_table->scrollToItem(plan_table->item(row, 0));
    }
    const qint64 elapsed_ms = progress_clock_.elapsed();
    QString text = QStringLiteral("%1: %2 of %3").arg(file, size_text(sent), size_text(total));
    // No rate is shown in the first half second, when it would jump about and the division could
    // be by zero. A file resumed at 2,000,000 bytes and now at 5,000,000 after 1500 ms gives
    // 3,000,000 * 1000 / 1500, or 2.0 MB/s.
    if (elapsed_ms >= 500 && sent > progress_first_)
        text +=
            QStringLiteral(", %1/s").arg(size_text((sent - progress_first_) * 1000 / elapsed_ms));
    // Multiplied before dividing, as whole numbers would otherwise give 0 until the end: 3,000,000
    // of 12,000,000 bytes gives 250. An empty file leaves the bar at 0.
    progress_bar->setValue(total > 0 ? int(sent * 1000 / total) : 0);
    progress_bar->setFormat(text);
    progress_bar->setAccessibleName(text);
    progress_bar->setVisible(true);
}

void UploadDialog::show_line(const QString& text) {
    log_view->appendPlainText(text);
}

void UploadDialog::show_finished(int status, const UploadCounts& counts) {
    // A run that stop_worker ended and deleted may have posted this before.
    if (!worker_ || sender() != worker_)
        return;
    // Read before sending_ is cleared below, since it decides how the end is told.
    const bool dry_run = !sending_;
    // The signal can arrive while the thread is still winding up, so its end is awaited before the
    // worker is given up.
    worker_->wait();
    // Deleted later, not here, because this slot is running on the worker's own signal.
    worker_->deleteLater();
    worker_ = nullptr;
    sending_ = false;
    last_status_ = status;
    progress_bar->setVisible(false);
    plan_table->resizeColumnsToContents();
    // Leaves planned_ and can_send_ as they were, so after an empty dry run Send stays disabled.
    if (status == upload_exit_nothing) {
        set_status(QStringLiteral("Nothing delivered to upload: convert first, then check."));
    } else if (dry_run) {
        planned_ = true;
        can_send_ = counts.sent > 0;
        set_status(
            !can_send_
                ? QStringLiteral("Nothing to send.")
                : QStringLiteral("Send starts the upload of %1.").arg(files_text(counts.sent)));
        set_label_text(summary_label, QStringLiteral("The plan: ") + counts_text(counts, true));
    } else {
        // What a stop left in the plan stays for the next upload.
        for (int row = 0; row < plan_table->rowCount(); ++row) {
            // The text Sending is not in state_texts: show_progress writes it, so it is compared
            // on its own. A row still showing it never got a final state.
            QTableWidgetItem* state = plan_table->item(row, state_column);
            if (state->text() == state_text(UploadFileState::to_send) ||
                state->text() == QLatin1String("Sending")) {
                state->setText(state_text(UploadFileState::kept));
                plan_table->item(row, why_column)->setText(stopped_reason);
            }
        }
        QString what;
        switch (status) {
        case upload_exit_sent:
            what = QStringLiteral("Every accepted file is on its server.");
            break;
        case upload_exit_refused:
            what = QStringLiteral("The check refused some files; the others are on their servers.");
            break;
        case upload_exit_stopped:
            what = QStringLiteral("Stopped: what was half sent stays on the server, and the next "
                                  "upload resumes it.");
            break;
        default:
            what = QStringLiteral("Some files could not be sent: the log says why. Send tries "
                                  "them again.");
            break;
        }
        set_status(what);
        // Counted from the table rather than taken from the signal's counts, so the rows set to
        // kept above are in the sum.
        set_label_text(summary_label, QStringLiteral("The upload: ") +
                                          counts_text(counts_of(*plan_table, state_column), false));
        // A stop or a failure leaves files to send: Send takes them up again.
        can_send_ = status == upload_exit_stopped || status == upload_exit_failed;
    }
    update_buttons();
    // Emitted last, so a receiver finds worker_ cleared and the buttons settled.
    emit run_finished();
}

// Ends a run at once and without a word: no final status and no run_finished. It blocks until the
// thread has noticed the interruption. A second call finds no worker and returns, as when the
// destructor follows reject.
void UploadDialog::stop_worker() {
    if (!worker_)
        return;
    // Disconnected before the wait, so nothing the worker still emits reaches the slots.
    worker_->disconnect(this);
    worker_->requestInterruption();
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    sending_ = false;
}

void UploadDialog::set_status(const QString& text) {
    set_label_text(status_label, text);
}

// Derives both buttons from the state, so it has to follow each change of worker_, sending_,
// planned_ or can_send_ that leaves the dialog open.
void UploadDialog::update_buttons() {
    send_btn->setEnabled(!worker_ && planned_ && can_send_);
    cancel_btn->setEnabled(worker_ && sending_);
}

} // namespace quorvane
