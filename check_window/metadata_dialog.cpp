/*
 * Shows a folder's SVG metadata as an editable table and judges the platforms' rules on the
 * current row while its cells are typed in. The constructor builds the widgets and starts a thread
 * that reads the folder; the result returns to the GUI thread as a queued call to finish_reading,
 * which fills and enables the table. From then on keystrokes, a move to another cell and changes
 * in the table lead to show_rules, while save writes the sheet and reject asks about unsaved
 * changes before the dialog closes.
 */
#include "check_window/metadata_dialog.h"

#include "base/failure.h"
#include "base/native_path.h"
#include "check_window/metadata_table.h"
#include "check_window/named_widgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace quorvane {

// A line editor per cell, named by its column, that reports every keystroke
// so the rules are judged on what is typed before it is entered.
class TypingDelegate : public QStyledItemDelegate {
  public:
    using Typing = std::function<void(int column, const QString& text)>;

    TypingDelegate(Typing typing, QObject* parent)
        : QStyledItemDelegate(parent), typing_(std::move(typing)) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        editor->setAccessibleName(
            index.model()->headerData(index.column(), Qt::Horizontal).toString());
        // The column is copied out because the lambda outlives this call, and a QModelIndex is not
        // meant to be kept.
        const int column = index.column();
        // textEdited fires for the user's typing but not for setText, so filling the editor with
        // the cell's value reports nothing. With the editor as context, the connection ends when
        // the editor does.
        connect(editor, &QLineEdit::textEdited, editor,
                [this, column](const QString& text) { typing_(column, text); });
        open_editor_ = editor;
        return editor;
    }

    // The editor of the cell being edited, if one is.
    QLineEdit* open_editor() const {
        // A view hides a closed editor and deletes it later, so for a moment the pointer is still
        // set; the visibility test keeps that finished editor from being committed again.
        return open_editor_ && open_editor_->isVisible() ? open_editor_.data() : nullptr;
    }

  private:
    Typing typing_;
    // Mutable because createEditor is const in Qt's interface. The QPointer turns null by itself
    // when the view deletes the editor.
    mutable QPointer<QLineEdit> open_editor_;
};

namespace {

// Long texts stop at this width in the table; the rules below show them whole.
constexpr int max_column_width = 260;
// The cells typed into are never narrower, so a sheet still empty has room.
constexpr int min_text_column_width = 220;

} // namespace

MetadataDialog::MetadataDialog(const QString& source_folder, const QStringList& platform_keys,
                               QWidget* parent)
    : QDialog(parent) {
    // The table must exist before init_ui, which hands it to the view and connects to its signals.
    table = new MetadataTable(this);
    init_ui();
    // A folder of large SVGs takes a while to read: the window stays live.
    set_label_text(sheet_label, QStringLiteral("Reading the metadata of the SVGs in %1...")
                                    .arg(display_text(source_folder)));
    table_view->setEnabled(false);
    loading_ = true;
    update_buttons();
    // The thread works on its own copies of the folder and the keys and touches no widget. Its
    // result waits for the event loop, so finish_reading cannot run before the constructor has
    // returned, and a caller still has time to connect to loaded.
    read_thread_ = std::jthread([this, source_folder, platform_keys](std::stop_token stop) {
        // Held by a shared pointer so the queued call refers to the one result instead of carrying
        // a copy of the whole folder's metadata.
        auto read = std::make_shared<std::optional<FolderMetadata>>();
        QString failure;
        try {
            *read = read_folder_metadata(source_folder, stop);
        } catch (const Failure& caught) {
            failure = caught.text();
        }
        // Once a stop is asked for, nobody wants the result: neither it nor a failure is posted.
        if (stop.stop_requested())
            return;
        // Posting with this as context is sound even during destruction: the thread member is
        // joined before the QObject base goes, and calls still queued by then are discarded with
        // the object.
        QMetaObject::invokeMethod(
            this,
            [this, source_folder, platform_keys, read, failure] {
                finish_reading(source_folder, platform_keys, std::move(*read), failure);
            },
            Qt::QueuedConnection);
    });
}

MetadataDialog::~MetadataDialog() {
    // The thread's own destructor then joins it, so destroying the dialog waits until the reading
    // notices the stop or ends.
    read_thread_.request_stop();
}

void MetadataDialog::finish_reading(const QString& source_folder, const QStringList& platform_keys,
                                    std::optional<FolderMetadata> read, const QString& failure) {
    loading_ = false;
    // Nothing was read: the table stays disabled and the failure's text is shown. loaded is
    // emitted on this path too, so it means that reading has ended, not that it succeeded.
    if (!read) {
        set_label_text(sheet_label, QStringLiteral("The metadata of the SVGs in %1 cannot be "
                                                   "shown.")
                                        .arg(display_text(source_folder)));
        show_result(failure + QStringLiteral(". Repair or remove the sheet in a text editor, "
                                             "then open Metadata again."));
        update_buttons();
        emit loaded();
        return;
    }
    // The table is filled before load(), which measures column widths and selects a cell from its
    // contents.
    table->set_folder(std::move(*read), platform_keys);
    table_view->setEnabled(true);
    load();
    emit loaded();
}

void MetadataDialog::init_ui() {
    setWindowTitle(QStringLiteral("Metadata"));
    resize(1200, 680);
    auto* layout = new QVBoxLayout(this);

    sheet_label = plain_label(QString());
    sheet_label->setWordWrap(true);
    layout->addWidget(sheet_label);

    table_view = named(new QTableView(), QStringLiteral("Metadata"));
    table_view->setModel(table);
    // A view does not own its delegate, so the view is given as the parent to have it deleted
    // along with it.
    table_view->setItemDelegate(
        typing_delegate_ = new TypingDelegate(
            [this](int column, const QString& text) { show_rules(column, text); }, table_view));
    table_view->setSelectionBehavior(QAbstractItemView::SelectItems);
    table_view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Typing over a cell edits it, as in a spreadsheet; F2 and a double click too.
    table_view->setEditTriggers(QAbstractItemView::AnyKeyPressed |
                                QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::DoubleClicked);
    table_view->setTabKeyNavigation(true);
    table_view->setAlternatingRowColors(true);
    table_view->setWordWrap(false);
    table_view->verticalHeader()->setVisible(false);
    // Each row has one fixed height, a line of text plus 8 pixels, so rows need not be measured by
    // their contents.
    table_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_view->verticalHeader()->setDefaultSectionSize(table_view->fontMetrics().height() + 8);
    table_view->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_view, 1);
    // setModel gives the view a new selection model, so this connection has to come after it.
    connect(table_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { show_rules(); });
    connect(table, &QAbstractItemModel::dataChanged, this, [this] { show_rules(); });
    // An edit given up (Escape) leaves the rules of what the cell holds.
    connect(typing_delegate_, &QAbstractItemDelegate::closeEditor, this, [this] { show_rules(); });
    connect(table, &MetadataTable::modified_changed, this, &MetadataDialog::update_buttons);

    counts_label = plain_label(QString());
    layout->addWidget(counts_label);
    rules_label = plain_label(QString());
    rules_label->setWordWrap(true);
    rules_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rules_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Room for four lines is kept so the table above does not change height each time a short list
    // of rules grows or shrinks.
    rules_label->setMinimumHeight(rules_label->fontMetrics().height() * 4);
    layout->addWidget(rules_label);

    result_label = plain_label(QString());
    result_label->setWordWrap(true);
    result_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(result_label);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    save_btn = named_button(QStringLiteral("Save"));
    save_btn->setToolTip(QStringLiteral("Save the sheet (Ctrl+S)"));
    connect(save_btn, &QPushButton::clicked, this, &MetadataDialog::save);
    buttons->addWidget(save_btn);
    close_btn = named_button(QStringLiteral("Close"));
    connect(close_btn, &QPushButton::clicked, this, &MetadataDialog::reject);
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);
    // Return belongs to the table (it enters a cell), never to a button.
    save_btn->setAutoDefault(false);
    close_btn->setAutoDefault(false);
    // The shortcut calls save() itself rather than clicking the button, so it also works while the
    // button is disabled because the only change is still in an open editor.
    auto* save_shortcut = new QShortcut(QKeySequence::Save, this);
    connect(save_shortcut, &QShortcut::activated, this, &MetadataDialog::save);
}

void MetadataDialog::load() {
    show_sheet();
    table_view->resizeColumnsToContents();
    for (int column = 0; column < MetadataTable::column_count; ++column) {
        const bool typed =
            column >= MetadataTable::title_column && column <= MetadataTable::keywords_column;
        // The measured width is brought into range: a title measured at 90 becomes 220 and one at
        // 400 becomes 260, while a column that is not typed into keeps its 90.
        table_view->setColumnWidth(column,
                                   std::clamp(table_view->columnWidth(column),
                                              typed ? min_text_column_width : 0, max_column_width));
    }
    if (table->rowCount() > 0)
        table_view->setCurrentIndex(table->index(0, MetadataTable::title_column));
    // Selecting a cell above already shows its rules, but an empty table selects none; this call
    // then clears both labels.
    show_rules();
    update_buttons();
}

// Called after loading and again after a save, when a sheet that was still to be written has
// become an existing one.
void MetadataDialog::show_sheet() {
    const QString path = display_text(table->sheet_path());
    if (table->sheet_exists())
        set_label_text(sheet_label, QStringLiteral("Sheet: %1. A cell left empty takes the "
                                                   "SVG's own metadata, shown dimmed.")
                                        .arg(path));
    else if (!table->folder().isEmpty() && table->rowCount() > 0)
        set_label_text(sheet_label, QStringLiteral("No sheet yet: Save writes %1. A cell left "
                                                   "empty takes the SVG's own metadata, shown "
                                                   "dimmed.")
                                        .arg(path));
    else
        set_label_text(
            sheet_label,
            QStringLiteral("No SVG files to keyword in %1.").arg(display_text(table->folder())));
}

// Without arguments the column is negative and the row is judged as the table holds it. From the
// delegate come the column and the unfinished text, judged in place of that cell's value; the row
// is the current one, which is where the editor is open.
void MetadataDialog::show_rules(int column, const QString& text) {
    const QModelIndex current = table_view->currentIndex();
    if (!current.isValid()) {
        set_label_text(counts_label, QString());
        set_label_text(rules_label, QString());
        return;
    }
    const int row = current.row();
    const ArtworkMetadata metadata =
        column < 0 ? table->metadata_of(row) : table->metadata_of(row, column, text);
    const QString file = table->file_of(row);
    set_label_text(counts_label,
                   display_text(file) + QStringLiteral(": ") + metadata_counts_text(metadata));
    const QList<MetadataRuleLine> lines =
        metadata_rule_lines(table->platform_keys(), file, metadata);
    if (lines.isEmpty()) {
        set_label_text(rules_label, QStringLiteral("Every platform's metadata rules are met."));
        return;
    }
    QStringList shown;
    for (const MetadataRuleLine& line : lines)
        shown.append(line.platform + QStringLiteral(": ") + line.text);
    set_label_text(rules_label, shown.join(QLatin1Char('\n')));
}

// Returns true when nothing is left unsaved, including when there was nothing to save, and false
// when writing failed; reject() relies on this to decide whether it may close.
bool MetadataDialog::save() {
    // A cell being edited is entered first: Ctrl+S saves what is shown.
    if (QLineEdit* editor = typing_delegate_->open_editor())
        emit typing_delegate_->commitData(editor);
    // Tested after the open editor is entered, since that text may be the first change to the
    // table.
    if (!table->modified())
        return true;
    try {
        const QString path = table->save();
        show_result(QStringLiteral("Saved %1. Files converted before are out of date: convert "
                                   "the folder again before uploading.")
                        .arg(display_text(path)));
        show_sheet();
        emit sheet_saved(path);
        return true;
    } catch (const Failure& failure) {
        show_result(failure.text());
        return false;
    }
}

// The Close button, Escape and the window's own close control all end up here, so the question
// about unsaved changes is asked on each of these ways out.
void MetadataDialog::reject() {
    read_thread_.request_stop();
    if (table->modified()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Unsaved Metadata"),
            QStringLiteral("Save the changes to %1?").arg(display_text(table->sheet_path())),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        // Cancel keeps the dialog open, and so does a Save that failed, leaving its message
        // readable. Discard skips save() because of the short-circuit and goes on to close.
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !save()))
            return;
    }
    QDialog::reject();
}

void MetadataDialog::show_result(const QString& text) {
    set_label_text(result_label, text);
}

void MetadataDialog::update_buttons() {
    // Called when reading ends and whenever the table reports a change of its modified state, the
    // two things the button depends on.
    save_btn->setEnabled(!loading_ && table->modified());
}

} // namespace quorvane
