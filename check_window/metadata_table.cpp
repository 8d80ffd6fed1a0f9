/*
 * Reads a folder's SVG metadata and its sheet, lays the sheet's cells over the SVGs' own values in
 * an editable table model, and writes the cells back as a sheet. The reading is a free function
 * that touches no model state, so its result can be built on one thread and handed over whole to
 * set_folder. Edits come in through setData, which normalises the text, judges the row again and
 * marks the table modified. save hands the bytes last read or written to the replacing call, so
 * loaded_sheet_ is renewed after each successful save.
 */
#include "check_window/metadata_table.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "check/check_rules.h"
#include "check/metadata_check.h"
#include "conversion/platform_catalogue.h"
#include "conversion/svg_listing.h"

#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <array>
#include <limits>

namespace quorvane {

namespace {

// Indexed by MetadataTable::Column, so the order here has to follow that enum. A missing title
// would still compile and leave a null pointer at the end.
constexpr std::array<const char*, MetadataTable::column_count> column_titles{
    "File", "Title", "Description", "Keywords", "Platform rules"};

// The editable columns stand side by side, so column - title_column is the index into a row's
// cells: Description is column 2 and cell 1. Test this before subtracting, since the file column
// would give -1.
bool editable(int column) {
    return column >= MetadataTable::title_column && column <= MetadataTable::keywords_column;
}

// The catalogue's platforms that have metadata rules, in catalogue order.
QStringList platforms_with_metadata_rules() {
    QStringList keys;
    for (const PreflightRule& rule : preflight_rules()) {
        const QString key = QString::fromLatin1(rule.platform_key);
        // Rules with an empty platform key are passed over, and a platform with several metadata
        // rules is listed once.
        if (!key.isEmpty() && is_metadata_rule(QString::fromLatin1(rule.id)) && !keys.contains(key))
            keys.append(key);
    }
    return in_catalogue_order(keys);
}

// Counts code points, not UTF-16 units: an emoji stored as a surrogate pair has size 2 as a
// QString but counts as one character here.
qsizetype characters_in(const QString& text) {
    return text.toUcs4().size();
}

} // namespace

QList<MetadataRuleLine> metadata_rule_lines(const QStringList& platform_keys,
                                            const QString& file_name,
                                            const ArtworkMetadata& metadata) {
    QList<MetadataRuleLine> lines;
    MetadataReading reading;
    reading.metadata = metadata;
    for (const QString& key :
         platform_keys.isEmpty() ? platforms_with_metadata_rules() : platform_keys) {
        // A key the catalogue does not know is shown as it stands, so its findings still appear.
        const PlatformEntry* entry = find_platform(key);
        const QString platform = entry ? QString::fromLatin1(entry->platform_name) : key;
        for (const MetadataFinding& found : judge_metadata(key, file_name, reading)) {
            const PreflightRule& rule = preflight_rule(found.rule_id);
            // Both values go into one arg call, so a %2 inside the measured text is not taken for
            // a placeholder.
            lines.append(
                {platform, QStringLiteral("%1 (rule: %2)")
                               .arg(display_text(found.measured), QString::fromUtf8(rule.text))});
        }
    }
    return lines;
}

QString metadata_counts_text(const ArtworkMetadata& metadata) {
    const auto characters = [](qsizetype n) {
        return n == 1 ? QStringLiteral("1 character") : QStringLiteral("%1 characters").arg(n);
    };
    const qsizetype keywords = metadata.keywords.size();
    return QStringLiteral("Title %1, description %2, %3")
        .arg(characters(characters_in(metadata.title)),
             characters(characters_in(metadata.description)),
             keywords == 1 ? QStringLiteral("1 keyword")
                           : QStringLiteral("%1 keywords").arg(keywords));
}

FolderMetadata read_folder_metadata(const QString& folder, const std::stop_token& stop) {
    FolderMetadata read;
    read.folder = folder;
    const SvgListing listing = list_svg_files(folder);
    // A folder that cannot be listed ends the reading here, so it is never mistaken for one
    // without SVGs.
    if (!listing.error.isEmpty())
        throw Failure(
            QStringLiteral("%1 cannot be read: %2").arg(display_text(folder), listing.error));
    QStringList names;
    for (const QString& path : listing.svg_files)
        names.append(file_name_of(path));
    // The sheet is taken only whole, as a conversion takes it.
    const MetadataSheet sheet = read_metadata_sheet(folder, names);
    // The raw bytes are kept beside the parsed rows because save passes them on when it replaces
    // the sheet. With no sheet the optional stays unset, which sheet_exists tells apart from an
    // empty file.
    if (!sheet.path.isEmpty())
        read.sheet = read_source_file(sheet.path);
    for (const QString& path : listing.svg_files) {
        // Tested before each SVG, so one already begun is finished. The shortened list comes back
        // like a full one; whoever asked for the stop has to know that it may be partial.
        if (stop.stop_requested())
            break;
        FolderMetadata::Source source;
        source.file = file_name_of(path);
        source.own = read_artwork_metadata(read_source_file(path));
        // The pointer has to lie inside sheet.rows, because the subtraction below turns it into
        // the row's position: the third row gives 2. A source without a row keeps its empty cells
        // and -1.
        if (const SheetRow* cells = sheet.row_for(source.file)) {
            source.cells[0] = cells->title;
            source.cells[1] = cells->description;
            source.cells[2] = cells->keywords.join(QStringLiteral(", "));
            source.sheet_order = int(cells - sheet.rows.constData());
        }
        read.sources.append(std::move(source));
    }
    // The table goes by file name whatever the sheet's order was; sheet_order already remembers
    // the latter for save.
    std::ranges::sort(read.sources, [](const auto& a, const auto& b) {
        return native_path(a.file) < native_path(b.file);
    });
    return read;
}

MetadataTable::MetadataTable(QObject* parent) : QAbstractTableModel(parent) {}

QString MetadataTable::sheet_path() const {
    return join_path(folder_, QLatin1String(metadata_sheet_name));
}

void MetadataTable::set_folder(FolderMetadata read, const QStringList& platform_keys) {
    // The platform keys are stored before the rows are built because judge reads them. The
    // modified flag is cleared after the reset has ended, so a slot on modified_changed already
    // sees the new rows.
    beginResetModel();
    folder_ = read.folder;
    platform_keys_ = platform_keys;
    loaded_sheet_ = std::move(read.sheet);
    rows_.clear();
    for (FolderMetadata::Source& source : read.sources) {
        Row row;
        // Only the part shared with the reading is moved in; broken is still empty until judge
        // fills it on the next line.
        static_cast<FolderMetadata::Source&>(row) = std::move(source);
        judge(row);
        rows_.append(std::move(row));
    }
    endResetModel();
    set_modified(false);
}

// Typed text is simplified and split as setData does it, so the preview judges what entering the
// text would store. With no column given, none of the comparisons holds and the three stored cells
// are used. The row has to exist.
ArtworkMetadata MetadataTable::metadata_of(int row, std::optional<int> column,
                                           const QString& text) const {
    const Row& r = rows_.at(row);
    SheetRow cells;
    cells.title = (column == title_column ? text : r.cells[0]).simplified();
    cells.description = (column == description_column ? text : r.cells[1]).simplified();
    cells.keywords = sheet_keywords(column == keywords_column ? text : r.cells[2]);
    return with_sheet_row(r.own, &cells);
}

// Keywords are joined with the same separator as the cells, which lets setData compare the two
// texts directly.
QString MetadataTable::own_text(const Row& row, int column) {
    switch (column) {
    case title_column:
        return row.own.title;
    case description_column:
        return row.own.description;
    case keywords_column:
        return row.own.keywords.join(QStringLiteral(", "));
    default:
        return {};
    }
}

// Keeps the broken rules in the row so that data only has to read them. It has to run again after
// any change to the row's cells, or the rules column shows the old judgement.
void MetadataTable::judge(Row& row) const {
    SheetRow cells;
    cells.title = row.cells[0];
    cells.description = row.cells[1];
    cells.keywords = sheet_keywords(row.cells[2]);
    row.broken = metadata_rule_lines(platform_keys_, row.file, with_sheet_row(row.own, &cells));
}

QString MetadataTable::save() {
    // The sheet's rows keep their order; sources that get a row now follow,
    // by name. A source with no text of its own in the sheet gets no row.
    QList<Row*> ordered;
    // A row the sheet already had is kept even when its three cells are now empty; only a source
    // without a row needs text to gain one. The pointers stay good because rows_ is not resized
    // during the save.
    for (Row& row : rows_) {
        if (row.sheet_order >= 0 || !row.cells[0].isEmpty() || !row.cells[1].isEmpty() ||
            !row.cells[2].isEmpty())
            ordered.append(&row);
    }
    // Rows new to the sheet count as the largest int and go last, and the stable sort leaves them
    // in table order. Orders 2, -1, 0, -1 become 0, 2, then the two new ones.
    std::ranges::stable_sort(ordered, [](const Row* a, const Row* b) {
        const auto order = [](const Row* r) {
            return r->sheet_order < 0 ? std::numeric_limits<int>::max() : r->sheet_order;
        };
        return order(a) < order(b);
    });
    QList<SheetSource> sources;
    QStringList names;
    for (const Row& row : rows_)
        names.append(row.file);
    for (const Row* row : ordered) {
        ArtworkMetadata cells;
        cells.title = row->cells[0];
        cells.description = row->cells[1];
        cells.keywords = sheet_keywords(row->cells[2]);
        sources.append({row->file, cells});
    }
    const QByteArray bytes = metadata_sheet_bytes(sources);
    // What is written must read back as the rows it was made of.
    const MetadataSheet back = parse_metadata_sheet(bytes, sheet_path(), names);
    // Compared by position, row i against source i, and before the file on disk is touched.
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const SheetRow& read = back.rows.at(i);
        const ArtworkMetadata& written = sources.at(i).metadata;
        if (read.file != sources.at(i).file || read.title != written.title ||
            read.description != written.description || read.keywords != written.keywords)
            throw Failure(QStringLiteral("the row of %1 would not read back as it was entered; "
                                         "nothing was saved")
                              .arg(display_text(read.file)));
    }
    // loaded_sheet_, the sheet orders and the modified flag change only after this call returns,
    // so a throw leaves the table still modified and the save can be tried again.
    const QString path = replace_metadata_sheet(folder_, bytes, loaded_sheet_);
    loaded_sheet_ = bytes;
    // The rows written now stand in the sheet in this order.
    for (qsizetype i = 0; i < ordered.size(); ++i)
        ordered.at(i)->sheet_order = int(i);
    set_modified(false);
    return path;
}

// The model is flat: only the invisible root has rows, and a cell has no children.
int MetadataTable::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int MetadataTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QVariant MetadataTable::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row& row = rows_.at(index.row());
    const int column = index.column();
    // True when the sheet's cell is empty and the SVG's value stands in for it. The column test
    // comes first to keep the index inside cells.
    const bool own = editable(column) && row.cells[column - title_column].isEmpty();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
        if (column == file_column)
            return display_text(row.file);
        if (column == rules_column) {
            QStringList lines;
            for (const MetadataRuleLine& line : row.broken)
                lines.append(line.platform + QStringLiteral(": ") + line.text);
            return lines.isEmpty() ? QStringLiteral("All met") : lines.join(QStringLiteral("; "));
        }
        // Only the three editable columns get here. An editor also opens with the SVG's own text,
        // which is why setData has to recognise that text when it comes back unchanged.
        return own ? own_text(row, column) : row.cells[column - title_column];
    case Qt::ToolTipRole:
        // An empty cell gets this tip only when the SVG has a value to show in it.
        if (own && !own_text(row, column).isEmpty())
            return QStringLiteral("The SVG's own %1: the sheet leaves this cell empty.")
                .arg(QString::fromLatin1(column_titles[std::size_t(column)]).toLower());
        if (column == rules_column && !row.broken.isEmpty()) {
            QStringList lines;
            for (const MetadataRuleLine& line : row.broken)
                lines.append(line.platform + QStringLiteral(": ") + line.text);
            return lines.join(QLatin1Char('\n'));
        }
        return {};
    case Qt::ForegroundRole:
        if (own)
            return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        if (column == rules_column && !row.broken.isEmpty())
            return QApplication::palette().brush(QPalette::Link);
        return {};
    default:
        return {};
    }
}

QVariant MetadataTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= column_count ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    return QString::fromLatin1(column_titles[std::size_t(section)]);
}

Qt::ItemFlags MetadataTable::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return editable(index.column()) ? flags | Qt::ItemIsEditable : flags;
}

bool MetadataTable::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || !editable(index.column()))
        return false;
    Row& row = rows_[index.row()];
    // Line breaks and runs of spaces become single spaces, so a cell is always one line.
    QString text = value.toString().simplified();
    if (index.column() == keywords_column)
        text = sheet_keywords(text).join(QStringLiteral(", "));
    QString& cell = row.cells[index.column() - title_column];
    // The SVG's own text taken over unchanged stays the SVG's: the sheet does
    // not pin a value the artist did not give it.
    if (cell.isEmpty() && text == own_text(row, index.column()))
        return false;
    // Clearing a filled cell gets past this test and brings the SVG's own value back into view.
    // Clearing one that was already empty ends here, without marking the table modified.
    if (text == cell)
        return false;
    cell = text;
    judge(row);
    // The whole row is announced, since an edit in one cell can change the rules column as well.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), column_count - 1));
    set_modified(true);
    return true;
}

// Signals only a real change, so typing into several cells gives one modified_changed until the
// next save or load.
void MetadataTable::set_modified(bool modified) {
    if (modified_ == modified)
        return;
    modified_ = modified;
    emit modified_changed(modified);
}

} // namespace quorvane
