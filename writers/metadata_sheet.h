#pragma once

// The metadata sheet: metadata.csv beside the sources, one row per SVG with
// its title, description and keywords, so that a whole folder is keyworded
// in one table instead of one SVG at a time. Read by every front before a
// run converts anything; written as a template from what the SVGs hold.

#include "writers/artwork_metadata.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane {

// The sheet's name inside the folder of the sources.
inline constexpr const char* metadata_sheet_name = "metadata.csv";

// Its header row, in this order (the names in any case).
inline constexpr const char* metadata_sheet_columns[] = {"file", "title", "description",
                                                         "keywords"};

// One row: an SVG's name in the folder and what the sheet says of it. Texts
// are tidied as ArtworkMetadata's; an empty cell is an empty text.
struct SheetRow {
    int line = 0; // in the sheet, for messages
    QString file;
    QString title;
    QString description;
    QStringList keywords; // the cell split at commas, exact repeats dropped
};

struct MetadataSheet {
    QString path;         // empty when the folder has no sheet
    QList<SheetRow> rows; // in the sheet's order

    const SheetRow* row_for(const QString& file_name) const;
};

// The sheet read from bytes. source_names are the names the sheet may give
// (the SVGs of the run). Throws Failure naming the sheet's path and the line
// of the first fault: bytes that are not UTF-8, a malformed line (bad
// quoting, another number of fields than the header's), a wrong header, a row
// without a file name, for a name not among source_names, or a second row for
// a name. A sheet with a fault is never half used.
MetadataSheet parse_metadata_sheet(const QByteArray& bytes, const QString& path,
                                   const QStringList& source_names);

// The sheet of folder, when there is one (an empty MetadataSheet otherwise),
// read by parse_metadata_sheet. Throws Failure.
MetadataSheet read_metadata_sheet(const QString& folder, const QStringList& source_names);

// The SVG's own metadata with the row's cells laid over it field by field: a
// cell with text wins, an empty cell keeps the SVG's own value. No row: own.
ArtworkMetadata with_sheet_row(ArtworkMetadata own, const SheetRow* row);

// A sheet's bytes: the header and one row per source, in the order given.
struct SheetSource {
    QString file;
    ArtworkMetadata metadata;
};
QByteArray metadata_sheet_bytes(const QList<SheetSource>& sources);

// A keywords cell as the sheet reads it: split at commas, each keyword tidied,
// empty ones and exact repeats dropped.
QStringList sheet_keywords(const QString& cell);

// Puts bytes in place as folder's metadata.csv, atomically. previous holds
// the sheet's bytes as they were read before the edit, nullopt when there was
// no sheet: a sheet changed or made meanwhile by another program is never
// replaced (Failure, the file left as it is), as for any file that cannot be
// written. Returns the sheet's path.
QString replace_metadata_sheet(const QString& folder, const QByteArray& bytes,
                               const std::optional<QByteArray>& previous);

// Writes folder's metadata.csv from what each of svg_files (the folder's SVGs)
// holds, atomically, and never over a sheet that is there: Failure then, as
// for any file that cannot be read or written. Returns the sheet's path.
QString write_metadata_template(const QString& folder, const QStringList& svg_files);

} // namespace quorvane
