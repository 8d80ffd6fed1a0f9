#pragma once

#include "check_window/metadata_table.h"

#include <QDialog>
#include <QStringList>

#include <optional>
#include <thread>

class QLabel;
class QModelIndex;
class QPushButton;
class QTableView;

namespace quorvane {

class TypingDelegate;

// The metadata sheet of a folder of SVGs in a table: title, description and
// keywords of every source, edited in place, each platform's metadata rules
// judged as the artist types, saved to metadata.csv atomically. Closing with
// changes asks whether to save them.
class MetadataDialog : public QDialog {
    Q_OBJECT

  public:
    // source_folder holds the SVGs; platform_keys are the platforms whose
    // rules are shown (empty: every platform with metadata rules).
    // The SVGs are read on a thread of their own; loaded() says when the
    // table shows them.
    MetadataDialog(const QString& source_folder, const QStringList& platform_keys,
                   QWidget* parent = nullptr);
    ~MetadataDialog() override;

    bool loading() const { return loading_; }

    MetadataTable* table = nullptr;
    QLabel* sheet_label = nullptr; // where the sheet is, or that there is none yet
    QTableView* table_view = nullptr;
    QLabel* counts_label = nullptr; // the current row's lengths and counts
    QLabel* rules_label = nullptr;  // the current row's broken rules, one a line
    QLabel* result_label = nullptr; // what the last load or save found
    QPushButton* save_btn = nullptr;
    QPushButton* close_btn = nullptr;

  public slots:
    // True when the sheet was written (or nothing needed writing).
    bool save();

  signals:
    // The folder was read: the table shows it, or result_label why not.
    void loaded();
    // The sheet on disk now holds what the table shows.
    void sheet_saved(const QString& path);

  protected:
    void reject() override;

  private:
    void init_ui();
    void finish_reading(const QString& source_folder, const QStringList& platform_keys,
                        std::optional<FolderMetadata> read, const QString& failure);
    void load();
    void show_sheet();
    // The current row's rules, with text typed into column but not entered
    // yet when column is a cell being edited.
    void show_rules(int column = -1, const QString& text = {});
    void show_result(const QString& text);
    void update_buttons();

    TypingDelegate* typing_delegate_ = nullptr;
    bool loading_ = false;
    std::jthread read_thread_; // last: it ends before the members above
};

} // namespace quorvane
