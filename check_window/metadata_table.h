#pragma once

#include "writers/artwork_metadata.h"
#include "writers/metadata_sheet.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace quorvane {

// One platform's metadata rule that a source's metadata breaks, as the
// metadata table shows it while the artist types.
struct MetadataRuleLine {
    QString platform; // its folder name, "Shutterstock"
    QString text;     // what is measured and the rule, one line
};

// The metadata rules of the platforms (catalogue keys; empty: every platform
// with such a rule) that metadata breaks, for the source named file_name: the
// same judgement the check makes of the delivered files.
QList<MetadataRuleLine> metadata_rule_lines(const QStringList& platform_keys,
                                            const QString& file_name,
                                            const ArtworkMetadata& metadata);

// "Title 12 characters, description 0 characters, 3 keywords".
QString metadata_counts_text(const ArtworkMetadata& metadata);

// What a folder's SVGs and its sheet hold, read as the table shows it.
struct FolderMetadata {
    struct Source {
        QString file;
        ArtworkMetadata own;  // what the SVG holds
        QString cells[3];     // title, description, keywords as the sheet gives them
        int sheet_order = -1; // the row's place in the sheet, -1: no row
    };
    QString folder;
    std::optional<QByteArray> sheet; // the sheet's bytes; none: no sheet
    QList<Source> sources;           // by name
};

// Reads the folder's SVGs and its sheet, whole or not at all; a stop asked
// for ends the reading between SVGs with what was read. Reads files only, so
// it runs on any thread. Throws Failure for a sheet that cannot be read or a
// folder that cannot be listed.
FolderMetadata read_folder_metadata(const QString& folder, const std::stop_token& stop = {});

// A folder's sources with the metadata sheet's cells over them, editable in
// place. A cell holds the sheet's text; an empty one takes the SVG's own value,
// which the table shows dimmed. The rules column says what each platform's
// rules find in what a conversion would embed.
class MetadataTable : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { file_column, title_column, description_column, keywords_column, rules_column };
    static constexpr int column_count = 5;

    explicit MetadataTable(QObject* parent = nullptr);

    // Shows what read_folder_metadata read, judged by the rules of the
    // platforms (catalogue keys; empty: every platform with metadata rules).
    void set_folder(FolderMetadata read, const QStringList& platform_keys);

    const QString& folder() const { return folder_; }
    QString sheet_path() const;
    bool sheet_exists() const { return loaded_sheet_.has_value(); }
    bool modified() const { return modified_; }

    // What a conversion of the row's source would embed, with text as the
    // cell of column (one of the three editable ones) when given: what the
    // artist is typing.
    ArtworkMetadata metadata_of(int row, std::optional<int> column = {},
                                const QString& text = {}) const;
    QString file_of(int row) const { return rows_.at(row).file; }
    const QStringList& platform_keys() const { return platform_keys_; }

    // The sheet the cells make, written atomically, never over a sheet another
    // program changed since load. Throws Failure. Returns the sheet's path.
    QString save();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  signals:
    void modified_changed(bool modified);

  private:
    struct Row : FolderMetadata::Source {
        QList<MetadataRuleLine> broken; // for the metadata a conversion embeds
    };

    static QString own_text(const Row& row, int column);
    void judge(Row& row) const;
    void set_modified(bool modified);

    QString folder_;
    QStringList platform_keys_;
    std::optional<QByteArray> loaded_sheet_; // the sheet's bytes as read; none: no sheet
    QList<Row> rows_;
    bool modified_ = false;
};

} // namespace quorvane
