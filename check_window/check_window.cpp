/*
 * Checks a delivery folder on a background thread and shows the outcome: counts for each platform,
 * a table of findings with filters, and the sources behind the rows on show. check_folder clears
 * the former result and starts the thread; queued calls bring the progress and then the report to
 * the GUI thread, where check_id_ sorts out those of a stopped check. show_report fills the panels
 * from report_, and a changed filter runs through apply_filters to the sources. stop_check has to
 * join the thread before another starts or the window goes.
 */
#include "check_window/check_window.h"

#include "check/findings_model.h"
#include "check_window/accounts_dialog.h"
#include "check_window/delivery_folder.h"
#include "check_window/metadata_dialog.h"
#include "check_window/named_widgets.h"
#include "check_window/upload_dialog.h"
#include "conversion/platform_catalogue.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace quorvane {

namespace {

// Long columns (rules, advice, sources) stop at this width and wrap, so that
// a row reads whole without scrolling sideways far.
constexpr int max_column_width = 200;

// One column of the counts: its heading, and how its cell is read from a platform's summary. The
// lambdas below capture nothing, so they convert to plain function pointers and the table can be
// constexpr. A new column needs a larger array size; show_summary follows the table by itself.
struct SummaryColumn {
    const char* title;
    QString (*text)(const PlatformSummary&);
};

// clang-format off
constexpr std::array<SummaryColumn, 5> summary_columns{{
    {"Platform", [](const PlatformSummary& s) { return s.platform; }},
    {"Files",    [](const PlatformSummary& s) { return QString::number(s.files); }},
    {"Accepted", [](const PlatformSummary& s) { return QString::number(s.accepted); }},
    {"Warnings", [](const PlatformSummary& s) { return QString::number(s.warnings); }},
    {"Refused",  [](const PlatformSummary& s) { return QString::number(s.refused); }},
}};
// clang-format on

// The verdict filter's choices; no verdict shows every one.
struct VerdictChoice {
    const char* text;
    std::optional<Verdict> verdict;
};
// Filled into verdict_combo in this order and looked up again by the combo's index, so the two
// must keep the same order.
const std::array<VerdictChoice, 3> verdict_choices{{
    {"All verdicts", std::nullopt},
    {"Refused", Verdict::refuse},
    {"Warnings", Verdict::warn},
}};

// The first entry of platform_combo. apply_filters knows it by its index 0, not by this text.
const QString all_platforms = QStringLiteral("All platforms");

// "1 file", "3 files".
QString files_text(int count) {
    // Zero takes the plural: "0 files".
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

// One line of the sources' legend: its visible text and the same as markup,
// the title linked to its address.
struct SourceLine {
    QString text;
    QString html;
};

// An empty title stands for rules without a published source; the line then names those rules and
// when the search was made. A title without an address gives text alone, a title with one gives a
// link. Each piece is escaped before it enters the markup, so an ampersand or angle bracket in a
// title is shown and not read as a tag.
SourceLine source_line(const CitedSource& source) {
    if (source.title.isEmpty()) {
        const QString text = QStringLiteral("No published source found for: %1 (searched %2)")
                                 .arg(source.rules.join(QStringLiteral("; ")), source.read_on);
        return {text, text.toHtmlEscaped()};
    }
    const QString read = QStringLiteral(" (read %1)").arg(source.read_on);
    if (source.url.isEmpty())
        return {source.title + read, (source.title + read).toHtmlEscaped()};
    return {source.title + read, QStringLiteral("<a href=\"%1\">%2</a>%3")
                                     .arg(source.url.toHtmlEscaped(), source.title.toHtmlEscaped(),
                                          read.toHtmlEscaped())};
}

// A layout owns its items but not the widgets in them, so both are deleted; for an item without a
// widget the pointer is null, which delete accepts. Widgets inside a nested layout would be left
// behind, so this suits flat layouts such as the summary grid and the sources list.
void clear_layout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

// The models come first because init_ui hands the filter to the table. update_buttons needs the
// buttons to exist, and with no folder and no report it disables those that depend on them.
CheckWindow::CheckWindow(QWidget* parent) : QMainWindow(parent) {
    findings_model = new FindingsModel(this);
    findings_filter = new FindingsFilter(this);
    findings_filter->setSourceModel(findings_model);
    init_ui();
    set_status(QStringLiteral("Choose the folder you converted, or its Microstock_Ready folder."));
    update_buttons();
}

// The child widgets live until the base class is destroyed, so stop_check can still write to the
// status label and the bar from here.
CheckWindow::~CheckWindow() {
    stop_check();
}

void CheckWindow::init_ui() {
    setWindowTitle(QStringLiteral("Quorvane Check"));
    resize(1100, 760);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* heading =
        named(new QLabel(QStringLiteral("Quorvane Check")), QStringLiteral("Quorvane Check"));
    heading->setFont(QFont(QStringLiteral("Arial"), 16, QFont::Bold));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addWidget(create_folder_section());
    layout->addWidget(create_progress_section());
    // The findings take the height; the platforms' counts and the cited
    // sources stand beside them, each scrolled on its own when long.
    auto* side = new QWidget();
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(0, 0, 0, 0);
    side_layout->addWidget(create_summary_section());
    side_layout->addWidget(create_sources_section(), 1);
    auto* side_scroll = new QScrollArea();
    side_scroll->setWidget(side);
    side_scroll->setWidgetResizable(true);
    side_scroll->setFrameShape(QFrame::NoFrame);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(create_findings_section());
    splitter->addWidget(side_scroll);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    // The counts' five columns read whole beside the table.
    side_scroll->setMinimumWidth(360);
    // The two sizes add up to the window's starting width of 1100, and the second equals the
    // side's minimum. Later growth is shared 3 to 1 by the stretch factors.
    splitter->setSizes({740, 360});
    layout->addWidget(splitter, 1);
    setCentralWidget(central);
}

// update_buttons switches Check Again, Metadata and Upload on and off. Accounts and Choose Folder
// are left alone there, since they need neither a folder nor a report.
QWidget* CheckWindow::create_folder_section() {
    auto* box = named_group(QStringLiteral("Delivery"));
    auto* row = new QHBoxLayout(box);
    row->addWidget(plain_label(QStringLiteral("Folder:")));
    folder_label = plain_label(QStringLiteral("No folder chosen"));
    folder_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(folder_label, 1);
    choose_folder_btn = named_button(QStringLiteral("Choose Folder..."));
    connect(choose_folder_btn, &QPushButton::clicked, this, &CheckWindow::choose_folder);
    row->addWidget(choose_folder_btn);
    check_again_btn = named_button(QStringLiteral("Check Again"));
    connect(check_again_btn, &QPushButton::clicked, this, &CheckWindow::check_again);
    row->addWidget(check_again_btn);
    metadata_btn = named_button(QStringLiteral("Metadata..."));
    connect(metadata_btn, &QPushButton::clicked, this, &CheckWindow::open_metadata);
    row->addWidget(metadata_btn);
    accounts_btn = named_button(QStringLiteral("Accounts..."));
    connect(accounts_btn, &QPushButton::clicked, this, &CheckWindow::open_accounts);
    row->addWidget(accounts_btn);
    upload_btn = named_button(QStringLiteral("Upload..."));
    connect(upload_btn, &QPushButton::clicked, this, &CheckWindow::open_upload);
    row->addWidget(upload_btn);
    return box;
}

// The bar starts hidden. check_folder shows it; show_report hides it when there is an error or no
// count, and stop_check when a check is cut short.
QWidget* CheckWindow::create_progress_section() {
    auto* section = new QWidget();
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    status_label = plain_label(QString());
    status_label->setWordWrap(true);
    layout->addWidget(status_label);
    progress_bar = new QProgressBar();
    progress_bar->setVisible(false);
    layout->addWidget(progress_bar);
    return section;
}

// Starts empty and hidden until show_summary has rows for it. The stretch beside the grid takes
// the spare width, which keeps the columns close together on the left.
QWidget* CheckWindow::create_summary_section() {
    summary_group = named_group(QStringLiteral("Platforms"));
    auto* outer = new QHBoxLayout(summary_group);
    summary_grid_ = new QGridLayout();
    summary_grid_->setHorizontalSpacing(12);
    outer->addLayout(summary_grid_);
    outer->addStretch();
    summary_group->setVisible(false);
    return summary_group;
}

QWidget* CheckWindow::create_findings_section() {
    findings_group = named_group(QStringLiteral("Findings"));
    auto* layout = new QVBoxLayout(findings_group);

    auto* filters = new QHBoxLayout();
    // A combo box is named by what it shows; its label is tied to it as its
    // buddy, which accessibility tools read as the label of the box.
    const auto add_filter = [&](const QString& text, QComboBox* combo) {
        auto* label = plain_label(text);
        label->setBuddy(combo);
        filters->addWidget(label);
        filters->addWidget(combo);
    };
    platform_combo = new QComboBox();
    add_filter(QStringLiteral("Platform:"), platform_combo);
    verdict_combo = new QComboBox();
    for (const VerdictChoice& choice : verdict_choices)
        verdict_combo->addItem(QString::fromLatin1(choice.text));
    add_filter(QStringLiteral("Verdict:"), verdict_combo);
    filters->addStretch();
    shown_label = plain_label(QString());
    filters->addWidget(shown_label);
    layout->addLayout(filters);
    // Connected after verdict_combo is filled: its first entry changes the index, and
    // apply_filters would then run while shown_label is still null.
    connect(platform_combo, &QComboBox::currentIndexChanged, this, &CheckWindow::apply_filters);
    connect(verdict_combo, &QComboBox::currentIndexChanged, this, &CheckWindow::apply_filters);

    findings_view = named(new QTableView(), QStringLiteral("Findings"));
    findings_view->setModel(findings_filter);
    findings_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    findings_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    findings_view->setAlternatingRowColors(true);
    // One line a finding: a cell's tip and the details below show it whole.
    findings_view->setWordWrap(false);
    findings_view->setTextElideMode(Qt::ElideMiddle);
    findings_view->verticalHeader()->setVisible(false);
    // Rows have one fixed height, a line of text plus 8 pixels, so the view does not measure the
    // contents of each.
    findings_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    findings_view->verticalHeader()->setDefaultSectionSize(findings_view->fontMetrics().height() +
                                                           8);
    findings_view->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(findings_view, 1);
    // The view gets its selection model from setModel, so this has to come after it, and would
    // have to be connected again if another model were set.
    connect(findings_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &CheckWindow::show_details);
    connect(findings_view, &QTableView::doubleClicked, this, &CheckWindow::open_finding_folder);
    details_label = named(new QLabel(), QStringLiteral("Details"));
    details_label->setWordWrap(true);
    details_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Keeps room for four lines, so that moving between findings with short details does not
    // change the height of the table.
    details_label->setMinimumHeight(findings_view->fontMetrics().height() * 4);
    layout->addWidget(details_label);
    findings_group->setVisible(false);
    return findings_group;
}

QWidget* CheckWindow::create_sources_section() {
    sources_group = named_group(QStringLiteral("Sources"));
    sources_layout_ = new QVBoxLayout(sources_group);
    // Keeps a few lines together at the top instead of spreading them over the height of the
    // group.
    sources_layout_->setAlignment(Qt::AlignTop);
    sources_group->setVisible(false);
    return sources_group;
}

// A cancelled chooser gives an empty path; the folder and the report on show then stay as they
// are.
void CheckWindow::choose_folder() {
    const QString folder = ask_for_folder();
    if (!folder.isEmpty())
        check_folder(folder);
}

QString CheckWindow::ask_for_folder() {
    return QFileDialog::getExistingDirectory(this, QStringLiteral("Choose the Converted Folder"),
                                             folder_);
}

// folder_ has already been through delivery_folder_for, and check_folder applies it again, so that
// function has to give back its own result unchanged.
void CheckWindow::check_again() {
    if (!folder_.isEmpty())
        check_folder(folder_);
}

// The old check is stopped first, so its thread has ended before folder_ and report_ are replaced.
// The panels are hidden so that no finding of the former folder stands beside the new name. A
// status that stop_check may have set is overwritten further down.
void CheckWindow::check_folder(const QString& path) {
    stop_check();
    folder_ = delivery_folder_for(path);
    set_label_text(folder_label, folder_);
    report_ = {};
    findings_model->set_findings({});
    summary_group->setVisible(false);
    findings_group->setVisible(false);
    sources_group->setVisible(false);
    set_status(QStringLiteral("Checking the delivered files..."));
    // A busy bar until the check has counted the files.
    progress_bar->setRange(0, 0);
    progress_bar->setAccessibleName(QStringLiteral("Checking"));
    progress_bar->setVisible(true);

    // Each check gets its own number, which goes into the calls it posts. checking_ has to be set
    // before update_buttons, which reads it to disable Check Again and Upload.
    const quint64 id = ++check_id_;
    checking_ = true;
    update_buttons();
    // The folder is captured as a copy, because folder_ may be replaced on the GUI thread.
    // std::jthread passes in the stop token, and the observer carries it on to check_delivery;
    // that is how request_stop in stop_check reaches the work.
    check_thread_ = std::jthread([this, id, folder = folder_](std::stop_token stop) {
        CheckObserver observer;
        observer.stop = std::move(stop);
        // Widgets may be touched on the GUI thread alone, so the numbers travel as a queued call,
        // which does not hold up the check. Qt delivers such calls in the order they were posted,
        // so the report arrives after the progress posted before it.
        observer.progress = [this, id](int checked, int total) {
            QMetaObject::invokeMethod(
                this, [this, id, checked, total] { show_progress(id, checked, total); },
                Qt::QueuedConnection);
        };
        const PreflightReport report = check_delivery(folder, observer);
        QMetaObject::invokeMethod(
            this, [this, id, report] { show_report(id, report); }, Qt::QueuedConnection);
    });
}

// Drops calls that carry another check's number. With 3 of 12 the bar reads "3 of 12 files
// checked". A total of 0 would keep the range at 0 to 0, the busy look, which show_report takes as
// a sign that nothing was counted.
void CheckWindow::show_progress(quint64 check_id, int checked, int total) {
    if (check_id != check_id_)
        return;
    progress_bar->setRange(0, total);
    progress_bar->setValue(checked);
    progress_bar->setFormat(QStringLiteral("%1 of %2 checked").arg(checked).arg(files_text(total)));
    progress_bar->setAccessibleName(progress_bar->text());
}

// The last step of a check, on the GUI thread. checking_ and report_ are set before
// update_buttons, which reads both. An error returns early and leaves the panels hidden, as
// check_folder left them. Both ways out emit check_finished; a report with an outdated number
// emits nothing.
void CheckWindow::show_report(quint64 check_id, const PreflightReport& report) {
    if (check_id != check_id_)
        return;
    checking_ = false;
    report_ = report;
    update_buttons();
    if (!report_.error.isEmpty()) {
        progress_bar->setVisible(false);
        // What to do, by what is there: no output root, or one without
        // platform folders (never converted, or emptied).
        const QString what_to_do =
            QFileInfo(report_.output_root).isDir()
                ? QStringLiteral("Convert the folder first, then check it.")
                : QStringLiteral("Choose the folder that holds your SVGs and Microstock_Ready.");
        set_status(QStringLiteral("Nothing to check: %1. %2").arg(report_.error, what_to_do));
        emit check_finished();
        return;
    }
    // The bar stays, full, as the count of files that were read.
    if (progress_bar->maximum() == 0)
        progress_bar->setVisible(false);
    // Totals across the platforms: 4 files for one and 3 for another count as 7 in the status.
    int files = 0, accepted = 0, warnings = 0, refused = 0;
    for (const PlatformSummary& s : std::as_const(report_.platforms)) {
        files += s.files;
        accepted += s.accepted;
        warnings += s.warnings;
        refused += s.refused;
    }
    // Asked before the findings, because empty folders without findings would otherwise read as
    // every file accepted.
    if (files == 0) {
        set_status(QStringLiteral("The platform folders hold no files to check."));
    } else if (report_.findings.isEmpty()) {
        set_status(QStringLiteral("Every file is accepted: %1 for %2 %3.")
                       .arg(files_text(files))
                       .arg(report_.platforms.size())
                       .arg(report_.platforms.size() == 1 ? QStringLiteral("platform")
                                                          : QStringLiteral("platforms")));
    } else {
        QString status = QStringLiteral("%1 refused, %2 with warnings, %3 accepted.")
                             .arg(files_text(refused), files_text(warnings), files_text(accepted));
        // Searches the whole report up to the first match, so the advice is added once, however
        // many findings carry this rule.
        const bool stale = std::ranges::any_of(report_.findings, [](const PreflightFinding& f) {
            return f.rule_id == QLatin1String("delivery.metadata_current");
        });
        if (stale)
            status += QStringLiteral(" The delivery is out of date: the metadata changed after "
                                     "it was made. Convert the folder again.");
        set_status(status);
    }
    show_summary();
    // The model is filled before show_filters, because apply_filters counts its rows and those the
    // filter lets through.
    findings_model->set_findings(report_.findings);
    findings_group->setVisible(!report_.findings.isEmpty());
    show_filters();
    // Columns are first fitted to their contents and then capped: one that comes out 350 wide is
    // set to 200, one of 90 stays.
    findings_view->resizeColumnsToContents();
    for (int column = 0; column < FindingsModel::column_count; ++column) {
        if (findings_view->columnWidth(column) > max_column_width)
            findings_view->setColumnWidth(column, max_column_width);
    }
    emit check_finished();
}

// Rebuilds the grid from nothing on each report. Row 0 holds the headings, so the platform at
// index 0 goes into row 1. Names are aligned left and numbers right, which lines up their digits.
void CheckWindow::show_summary() {
    clear_layout(summary_grid_);
    for (int column = 0; column < int(summary_columns.size()); ++column) {
        auto* title = plain_label(QString::fromLatin1(summary_columns[column].title));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        summary_grid_->addWidget(title, 0, column, column == 0 ? Qt::AlignLeft : Qt::AlignRight);
    }
    for (int row = 0; row < report_.platforms.size(); ++row) {
        for (int column = 0; column < int(summary_columns.size()); ++column) {
            summary_grid_->addWidget(
                plain_label(summary_columns[column].text(report_.platforms[row])), row + 1, column,
                column == 0 ? Qt::AlignLeft : Qt::AlignRight);
        }
    }
    summary_group->setVisible(!report_.platforms.isEmpty());
}

// Returns both filters to their first entry for each new report, since the platform chosen before
// may not be in it. Changes made while signals are blocked are not announced later, so
// apply_filters has to be called by hand.
void CheckWindow::show_filters() {
    // Refilling the combos calls apply_filters for each change; once is enough.
    const QSignalBlocker platform_blocker(platform_combo);
    const QSignalBlocker verdict_blocker(verdict_combo);
    platform_combo->clear();
    platform_combo->addItem(all_platforms);
    for (const PlatformSummary& s : std::as_const(report_.platforms))
        platform_combo->addItem(s.platform);
    verdict_combo->setCurrentIndex(0);
    apply_filters();
}

// The two combos are read differently. For the platform, index 0 and the -1 of an empty combo both
// give an empty name, and a later index gives the entry's text. For the verdict, the choice
// without a verdict is itself in the table, so the index is used directly: 1 gives
// Verdict::refuse. The test for -1 keeps the array index in range.
void CheckWindow::apply_filters() {
    const int platform = platform_combo->currentIndex();
    findings_filter->set_platform(platform > 0 ? platform_combo->itemText(platform) : QString());
    const int verdict = verdict_combo->currentIndex();
    findings_filter->set_verdict(verdict >= 0 ? verdict_choices[std::size_t(verdict)].verdict
                                              : std::nullopt);
    set_label_text(shown_label, QStringLiteral("%1 of %2 findings shown")
                                    .arg(findings_filter->rowCount())
                                    .arg(findings_model->rowCount()));
    show_sources();
}

// Works from the findings the filters let through, so the list of sources changes with the table.
// It is therefore built anew on each filter change, and the group is hidden when no source is
// left.
void CheckWindow::show_sources() {
    clear_layout(sources_layout_);
    const QList<CitedSource> sources = cited_sources(findings_filter->shown_findings());
    for (const CitedSource& source : sources) {
        const SourceLine line = source_line(source);
        auto* label = named(new QLabel(line.html), line.text);
        // Set outright, because a line without a link has no tag in it: automatic detection could
        // take it for plain text and show an escaped ampersand as &amp;.
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setOpenExternalLinks(true);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        label->setAccessibleDescription(source.url);
        sources_layout_->addWidget(label);
    }
    sources_group->setVisible(!sources.isEmpty());
}

// The current row counts within findings_filter, not findings_model, so headings and cells are
// read through the filter. Columns without text are left out, and without a current row the label
// is emptied.
void CheckWindow::show_details() {
    const QModelIndex current = findings_view->currentIndex();
    if (!current.isValid()) {
        details_label->clear();
        return;
    }
    QStringList lines;
    for (int column = 0; column < FindingsModel::column_count; ++column) {
        const QString title =
            findings_filter->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        const QString text =
            findings_filter->index(current.row(), column).data(Qt::DisplayRole).toString();
        if (!text.isEmpty())
            lines.append(title + QStringLiteral(": ") + text);
    }
    details_label->setText(lines.join(QLatin1Char('\n')));
}

// The index comes from the table and so belongs to findings_filter; a double click on any cell
// works, as the platform is read from its own column in that row. That text serves as the folder's
// name under output_root, so the two have to stay the same.
void CheckWindow::open_finding_folder(const QModelIndex& index) {
    if (!index.isValid() || report_.output_root.isEmpty())
        return;
    const QString platform =
        findings_filter->index(index.row(), FindingsModel::platform_column).data().toString();
    const QString folder = QDir(report_.output_root).filePath(platform);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void CheckWindow::set_status(const QString& text) {
    set_label_text(status_label, text);
}

// Works the state out from folder_, checking_ and report_, so it has to be called after a change
// to them. Metadata needs just a folder and stays open during a check; Upload needs a finished
// check with at least one platform.
void CheckWindow::update_buttons() {
    check_again_btn->setEnabled(!folder_.isEmpty() && !checking_);
    metadata_btn->setEnabled(!folder_.isEmpty());
    upload_btn->setEnabled(!checking_ && !report_.platforms.isEmpty());
}

void CheckWindow::open_metadata() {
    if (folder_.isEmpty())
        return;
    // The rules of the platforms delivered to; before a delivery, every one's.
    QStringList keys;
    // The report gives names while the dialog takes keys, so each name is looked up in the
    // catalogue; one that is not there adds nothing. During a check report_ is empty, and the list
    // with it.
    for (const PlatformSummary& s : std::as_const(report_.platforms)) {
        for (const PlatformEntry& entry : platform_catalogue()) {
            if (s.platform == QLatin1String(entry.platform_name))
                keys.append(QString::fromLatin1(entry.platform_key));
        }
    }
    auto* dialog = new MetadataDialog(source_folder_for(folder_), keys, this);
    // open does not wait for the dialog to close, so the dialog is made with new and deletes
    // itself once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // What was delivered before the sheet changed is judged again at once.
    connect(dialog, &MetadataDialog::sheet_saved, this, [this] {
        // Judged when the sheet is saved, not when the dialog opens. A check in progress is
        // started over, since it may have read the sheet before the change; with neither a report
        // nor a check there is nothing to repeat.
        if (!report_.platforms.isEmpty() || checking_)
            check_again();
    });
    dialog->open();
}

// The empty key makes the dialog start at the first platform in its list.
void CheckWindow::open_accounts() {
    auto* dialog = new AccountsDialog(QString(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void CheckWindow::open_upload() {
    // The same condition that enables upload_btn, held here too for a call that does not come from
    // the button.
    if (checking_ || report_.platforms.isEmpty())
        return;
    auto* dialog = new UploadDialog(folder_, report_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Asks the check to stop, then blocks until its thread has ended; the thread posts queued calls
// and waits for none of them, so this does not deadlock. If the report was already shown, the
// finished thread is just joined and the status stays. If checking_ is still true, the number is
// raised so that progress or a report already in the queue is dropped, and check_finished is not
// emitted for that check.
void CheckWindow::stop_check() {
    if (!check_thread_.joinable())
        return;
    check_thread_.request_stop();
    check_thread_.join();
    if (checking_) {
        checking_ = false;
        ++check_id_;
        progress_bar->setVisible(false);
        set_status(QStringLiteral("The check was stopped."));
        update_buttons();
    }
}

// Closing a window does not by itself destroy it, so the check is stopped here and not left to the
// destructor.
void CheckWindow::closeEvent(QCloseEvent* event) {
    stop_check();
    event->accept();
}

} // namespace quorvane
