#pragma once

// Comma-separated tables as RFC 4180 writes them: fields separated by commas,
// a field holding a comma, a quote or a line break quoted with its quotes
// doubled, records ended by CRLF. The one reader and writer of the program's
// CSV files: the metadata sheet beside the sources and the platforms' own.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quorvane {

struct CsvRecord {
    int line = 0; // the line of the file the record starts on, from 1
    QStringList fields;
};

struct CsvTable {
    QList<CsvRecord> records; // blank lines are no records
    int error_line = 0;       // the line of the first fault; 0 when there is none
    QString error;            // what is wrong there; the records are then incomplete
};

// Reads UTF-8 bytes (a leading byte order mark is skipped). Records may end
// with CRLF, LF or CR; a quoted field may span lines. Bytes that are not
// UTF-8, a quote inside an unquoted field, text after a closing quote and a
// quoted field without its end are faults, reported by the line they are on.
CsvTable read_csv_table(const QByteArray& bytes);

// One record, its fields quoted where they need it, ended with CRLF, in UTF-8.
QByteArray csv_record(const QStringList& fields);

} // namespace quorvane
