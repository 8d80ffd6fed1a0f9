#include "writers/metadata_sheet.h"

#include "base/csv_table.h"
#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace quorvane {

namespace {

constexpr qsizetype column_count = std::size(metadata_sheet_columns);

QString header_text() {
    QStringList names;
    for (const char* name : metadata_sheet_columns)
        names.append(QLatin1String(name));
    return names.join(QLatin1Char(','));
}

} // namespace

QStringList sheet_keywords(const QString& cell) {
    QStringList keywords;
    for (const QString& part : cell.split(QLatin1Char(','))) {
        const QString keyword = part.simplified();
        if (!keyword.isEmpty())
            keywords.append(keyword);
    }
    keywords.removeDuplicates();
    return keywords;
}

const SheetRow* MetadataSheet::row_for(const QString& file_name) const {
    for (const SheetRow& row : rows) {
        if (row.file == file_name)
            return &row;
    }
    return nullptr;
}

MetadataSheet parse_metadata_sheet(const QByteArray& bytes, const QString& path,
                                   const QStringList& source_names) {
    const auto fault = [&](int line, const QString& why) {
        return Failure(QStringLiteral("metadata sheet %1, line %2: %3; nothing was converted")
                           .arg(display_text(path))
                           .arg(line)
                           .arg(why));
    };
    const CsvTable table = read_csv_table(bytes);
    if (!table.error.isEmpty())
        throw fault(table.error_line, table.error);
    if (table.records.isEmpty())
        throw fault(1, QStringLiteral("the sheet is empty; its first line is the header ") +
                           header_text());
    const CsvRecord& header = table.records.first();
    bool header_matches = header.fields.size() == column_count;
    for (qsizetype i = 0; header_matches && i < column_count; ++i)
        header_matches = header.fields.at(i).trimmed().compare(
                             QLatin1String(metadata_sheet_columns[i]), Qt::CaseInsensitive) == 0;
    if (!header_matches)
        throw fault(header.line,
                    QStringLiteral("the header is \"%1\"; it must be %2")
                        .arg(display_text(header.fields.join(QLatin1Char(','))), header_text()));

    MetadataSheet sheet;
    sheet.path = path;
    const QSet<QString> names(source_names.cbegin(), source_names.cend());
    QHash<QString, int> first_line;
    for (qsizetype r = 1; r < table.records.size(); ++r) {
        const CsvRecord& record = table.records.at(r);
        if (record.fields.size() != column_count)
            throw fault(record.line,
                        QStringLiteral("%1 field(s) where the header has %2 (a value holding a "
                                       "comma goes in double quotes)")
                            .arg(record.fields.size())
                            .arg(column_count));
        SheetRow row;
        row.line = record.line;
        row.file = record.fields.at(0);
        if (row.file.trimmed().isEmpty())
            throw fault(record.line, QStringLiteral("no file name in the first field"));
        if (!names.contains(row.file))
            throw fault(
                record.line,
                QStringLiteral("no SVG named \"%1\" in the folder").arg(display_text(row.file)));
        if (const auto seen = first_line.constFind(row.file); seen != first_line.cend())
            throw fault(record.line, QStringLiteral("a second row for \"%1\" (the first is on "
                                                    "line %2)")
                                         .arg(display_text(row.file))
                                         .arg(seen.value()));
        first_line.insert(row.file, record.line);
        row.title = record.fields.at(1).simplified();
        row.description = record.fields.at(2).simplified();
        row.keywords = sheet_keywords(record.fields.at(3));
        sheet.rows.append(row);
    }
    return sheet;
}

MetadataSheet read_metadata_sheet(const QString& folder, const QStringList& source_names) {
    const QString path = join_path(folder, QLatin1String(metadata_sheet_name));
    struct stat status {};
    if (::lstat(native_path(path).constData(), &status) != 0 && errno == ENOENT)
        return {};
    QByteArray bytes;
    try {
        bytes = read_source_file(path);
    } catch (const Failure& failure) {
        throw Failure(QStringLiteral("metadata sheet %1 cannot be read: %2; nothing was converted")
                          .arg(display_text(path), failure.text()));
    }
    return parse_metadata_sheet(bytes, path, source_names);
}

ArtworkMetadata with_sheet_row(ArtworkMetadata own, const SheetRow* row) {
    if (!row)
        return own;
    if (!row->title.isEmpty())
        own.title = row->title;
    if (!row->description.isEmpty())
        own.description = row->description;
    if (!row->keywords.isEmpty())
        own.keywords = row->keywords;
    return own;
}

QByteArray metadata_sheet_bytes(const QList<SheetSource>& sources) {
    QStringList header;
    for (const char* name : metadata_sheet_columns)
        header.append(QLatin1String(name));
    QByteArray bytes = csv_record(header);
    for (const SheetSource& source : sources)
        bytes += csv_record({source.file, source.metadata.title, source.metadata.description,
                             source.metadata.keywords.join(QStringLiteral(", "))});
    return bytes;
}

QString replace_metadata_sheet(const QString& folder, const QByteArray& bytes,
                               const std::optional<QByteArray>& previous) {
    const QString path = join_path(folder, QLatin1String(metadata_sheet_name));
    const auto changed_meanwhile = [&] {
        return Failure(QStringLiteral("%1 was changed by another program since it was opened; "
                                      "nothing was saved: open it again to edit what it holds now")
                           .arg(display_text(path)));
    };
    if (previous) {
        QByteArray now;
        try {
            now = read_source_file(path);
        } catch (const Failure&) {
            throw changed_meanwhile();
        }
        if (now != *previous)
            throw changed_meanwhile();
    } else if (entry_exists(path)) {
        throw changed_meanwhile();
    }
    // The sheet is the artist's, written here because they saved it.
    AtomicOutput output(OwnedPath::document_saved_for_user(path));
    {
        OutputFile file(output.temp_path());
        file.write(bytes.constData(), std::size_t(bytes.size()));
        file.finish();
    }
    if (previous) {
        output.commit();
        return path;
    }
    try {
        output.commit_without_replacing();
    } catch (const Failure&) {
        if (entry_exists(path))
            throw changed_meanwhile();
        throw;
    }
    return path;
}

QString write_metadata_template(const QString& folder, const QStringList& svg_files) {
    const QString path = join_path(folder, QLatin1String(metadata_sheet_name));
    if (entry_exists(path))
        throw Failure(QStringLiteral("%1 exists already; a template never replaces a sheet: "
                                     "move it away to write a new one")
                          .arg(display_text(path)));
    QList<SheetSource> sources;
    for (const QString& svg_file : svg_files)
        sources.append({file_name_of(svg_file), read_artwork_metadata(read_source_file(svg_file))});
    // By name, not in the folder's listing order: the same SVGs give the same sheet.
    std::ranges::sort(sources, [](const SheetSource& a, const SheetSource& b) {
        return native_path(a.file) < native_path(b.file);
    });
    // Written only where no sheet stands: never over the artist's.
    AtomicOutput output(OwnedPath::document_saved_for_user(path));
    {
        OutputFile file(output.temp_path());
        const QByteArray bytes = metadata_sheet_bytes(sources);
        file.write(bytes.constData(), std::size_t(bytes.size()));
        file.finish();
    }
    output.commit_without_replacing();
    return path;
}

} // namespace quorvane
