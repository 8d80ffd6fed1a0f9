/*
 * Judges a delivered metadata CSV against the files it describes. judge_platform_metadata_file_in
 * reads the CSV and the metadata of the delivered files in the folder, then hands both to
 * judge_platform_metadata_file, which needs no disk. That function checks the CSV's form and size,
 * then each row against its file, then each file against the rows and the platform's limits.
 * row_line joins the last two passes: the names collected from the rows show which files have
 * none. A CSV that does not parse or has another header ends the check at once, since its rows
 * cannot be matched to columns.
 */
#include "check/platform_metadata_check.h"

#include "base/csv_table.h"
#include "base/failure.h"
#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/native_path.h"
#include "check/check_rules.h"
#include "check/metadata_probe.h"
#include "conversion/platform_catalogue.h"

#include <QHash>
#include <QMap>
#include <QStringList>

namespace quorvane {

namespace {

constexpr const char* convert_again =
    "convert again: the run writes the file afresh from what it delivers";

QString rule_of(const PlatformMetadataFormat& format, const char* field) {
    return QLatin1String(format.platform_key) + QLatin1Char('.') + QLatin1String(field);
}

// A few names, then how many more, so that one finding says it for a whole folder.
QString names_text(const QStringList& names) {
    // Seven names give five and " and 2 more"; exactly five give no tail.
    constexpr qsizetype shown = 5;
    QStringList quoted;
    for (qsizetype i = 0; i < names.size() && i < shown; ++i)
        quoted.append(display_text(names.at(i)));
    QString text = quoted.join(QStringLiteral(", "));
    if (names.size() > shown)
        text += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return text;
}

QString header_text(const PlatformMetadataFormat& format) {
    QStringList headers;
    for (const MetadataFileColumn& column : format.columns)
        headers.append(QLatin1String(column.header));
    return headers.join(QLatin1Char(','));
}

} // namespace

QList<MetadataFileFinding> judge_platform_metadata_file(const PlatformMetadataFormat& format,
                                                        const QByteArray& bytes,
                                                        const QList<DeliveredReading>& delivered) {
    QList<MetadataFileFinding> findings;
    // The table's own ids, which live as long as the program.
    const char* file_rule = preflight_rule(rule_of(format, "metadata_file").toStdString()).id;
    // Files a finding about the CSV itself under the one metadata_file rule, with converting again
    // as the advice unless the caller gives another. What the platform's limits did to the
    // metadata goes through the limits lambda further down, under a rule of its own.
    const auto refuse = [&](const QString& measured, const QString& limit,
                            const QString& advice = QLatin1String(convert_again)) {
        findings.append({file_rule, measured, limit, advice});
    };

    const CsvTable table = read_csv_table(bytes);
    if (!table.error.isEmpty()) {
        refuse(QStringLiteral("line %1: %2").arg(table.error_line).arg(table.error),
               QStringLiteral("UTF-8 CSV as RFC 4180 writes it"));
        return findings;
    }
    const QString header = header_text(format);
    // Compares the parsed fields joined again, not the raw line. The emptiness test comes first
    // because first() needs a record.
    if (table.records.isEmpty() || table.records.first().fields.join(QLatin1Char(',')) != header) {
        refuse(table.records.isEmpty()
                   ? QStringLiteral("an empty file")
                   : QStringLiteral("line 1: the header is \"%1\"")
                         .arg(display_text(table.records.first().fields.join(QLatin1Char(',')))),
               QStringLiteral("the header ") + header);
        return findings;
    }
    // The header is a record but not a row: 101 records are 100 rows. The header test above has
    // made sure there is at least one record, so this cannot go below zero.
    const qsizetype rows = table.records.size() - 1;
    // Breaking this limit or the next adds a finding but does not end the check; the rows are
    // still judged. no_metadata_limit marks a format that sets no such limit.
    if (format.max_rows != no_metadata_limit && rows > format.max_rows)
        refuse(QStringLiteral("%1 rows").arg(rows),
               QStringLiteral("at most %1 rows").arg(format.max_rows),
               QStringLiteral("hand the platform the rows in several files of at most %1 rows, "
                              "or convert fewer files at a time")
                   .arg(format.max_rows));
    if (format.max_bytes != no_metadata_limit && bytes.size() > format.max_bytes)
        refuse(QStringLiteral("%1 bytes").arg(bytes.size()),
               QStringLiteral("at most %1 bytes").arg(format.max_bytes),
               QStringLiteral("hand the platform the rows in several smaller files, or convert "
                              "fewer files at a time"));

    // Holds pointers into the delivered list, which stays unchanged for the whole call.
    QHash<QString, const DeliveredReading*> by_name;
    for (const DeliveredReading& reading : delivered)
        by_name.insert(reading.file.file_name, &reading);
    QHash<QString, int> row_line;
    for (qsizetype r = 1; r < table.records.size(); ++r) {
        const CsvRecord& record = table.records.at(r);
        // A row with the wrong number of fields goes no further, because the comparison below
        // takes its fields by column index.
        if (std::size_t(record.fields.size()) != format.columns.size()) {
            // Its file is not also said to have no row.
            if (!record.fields.isEmpty())
                row_line.insert(record.fields.first(), record.line);
            refuse(QStringLiteral("line %1: %2 fields").arg(record.line).arg(record.fields.size()),
                   QStringLiteral("%1 fields, as the header").arg(format.columns.size()));
            continue;
        }
        const QString name = record.fields.first();
        // A repeated name is reported with both lines and its later row is not compared. The
        // earlier row may be one that had the wrong number of fields, since its name was recorded
        // too.
        if (const auto seen = row_line.constFind(name); seen != row_line.cend()) {
            refuse(QStringLiteral("line %1: a second row for %2 (the first is on line %3)")
                       .arg(record.line)
                       .arg(display_text(name))
                       .arg(seen.value()),
                   QStringLiteral("one row per delivered file"));
            continue;
        }
        // Recorded before the name is looked up among the delivered files, so a second row for an
        // undelivered file is reported as a repeat.
        row_line.insert(name, record.line);
        const DeliveredReading* reading = by_name.value(name);
        if (!reading) {
            refuse(QStringLiteral("line %1: a row for %2, which is not delivered here")
                       .arg(record.line)
                       .arg(display_text(name)),
                   QStringLiteral("one row per delivered file"));
            continue;
        }
        // The row the file's metadata would give now; an empty list means that the CSV takes no
        // row for this name.
        const QStringList expected = platform_metadata_row(format, reading->file);
        if (expected.isEmpty()) {
            refuse(QStringLiteral("line %1: a row for %2, %3")
                       .arg(record.line)
                       .arg(display_text(name), why_no_row(format, name)),
                   QStringLiteral("rows only for the names the CSV takes"));
            continue;
        }
        // An unreadable file leaves nothing to compare with, so its row is accepted whatever its
        // texts say.
        if (reading->readable && record.fields != expected) {
            QStringList differing;
            // Both lists run in column order, so the index also picks the header to name: a
            // difference at index 1 is reported under the second column's header. All differing
            // columns of a row go into one finding.
            for (qsizetype c = 0; c < expected.size(); ++c) {
                if (record.fields.at(c) != expected.at(c))
                    differing.append(QLatin1String(format.columns[std::size_t(c)].header));
            }
            refuse(QStringLiteral("line %1: %2 of %3 differ from the metadata embedded in it")
                       .arg(record.line)
                       .arg(differing.join(QStringLiteral(", ")), display_text(name)),
                   QStringLiteral("each row as its file's embedded metadata"));
        }
    }

    // Every delivered file has its row, or a finding that says why not.
    QStringList without_row;
    // Keyed by reason, so files refused for the same reason share one finding. QMap keeps its keys
    // sorted, which gives the findings a steady order.
    QMap<QString, QStringList> no_row_by_reason;
    QStringList cut_titles;
    QStringList cut_keywords;
    for (const DeliveredReading& reading : delivered) {
        const QString& name = reading.file.file_name;
        const QStringList expected = platform_metadata_row(format, reading.file);
        // A file the CSV takes no row for is listed under its reason alone; it is neither said to
        // lack a row nor checked for cut texts.
        if (expected.isEmpty()) {
            no_row_by_reason[why_no_row(format, name)].append(name);
            continue;
        }
        // Stands before the test for readability, because a file whose metadata cannot be read
        // still needs its row.
        if (!row_line.contains(name))
            without_row.append(name);
        if (!reading.readable)
            continue;
        const ArtworkMetadata& metadata = reading.file.metadata;
        // Counts the keywords embedded in the file, not those in the CSV: with a limit of 50, a
        // file with 51 is listed and one with 50 is not.
        if (format.max_keywords != no_metadata_limit &&
            metadata.keywords.size() > format.max_keywords)
            cut_keywords.append(name);
        for (qsizetype c = 0; c < expected.size(); ++c) {
            // The expected title was made from this same metadata, so a difference means that
            // fitting it to the format changed it. The test does not tell a cut from removed
            // commas, which is why the finding names both.
            if (format.columns[std::size_t(c)].carries == MetadataColumn::title &&
                expected.at(c) != metadata.title)
                cut_titles.append(name);
        }
    }
    if (!without_row.isEmpty())
        refuse(QStringLiteral("no row for %1").arg(names_text(without_row)),
               QStringLiteral("one row per delivered file"),
               QStringLiteral("convert again; a file that no SVG of the folder makes any more "
                              "is left from an earlier run: remove it"));
    const auto limits = [&](const QString& measured, const QString& limit, const QString& advice) {
        findings.append({preflight_rule(rule_of(format, "metadata_file_limits").toStdString()).id,
                         measured, limit, advice});
    };
    // The shared end of the advice for titles and keywords; each finding puts its own opening in
    // front of it.
    const QString edit = QStringLiteral("in metadata.csv beside the SVGs (or in the SVG) and "
                                        "convert again, or edit it on the platform");
    // One finding for each reason, naming up to five of its files.
    for (auto reason = no_row_by_reason.cbegin(); reason != no_row_by_reason.cend(); ++reason)
        limits(QStringLiteral("no row for %1: %2").arg(names_text(reason.value()), reason.key()),
               QStringLiteral("names the CSV takes"),
               QStringLiteral("rename the source SVG and convert again, or enter its metadata "
                              "on the platform"));
    if (!cut_titles.isEmpty())
        limits(QStringLiteral("the title of %1 changed to fit (cut, or its commas taken out)")
                   .arg(names_text(cut_titles)),
               format.title_without_commas
                   ? QStringLiteral("titles of at most %1 characters, without commas")
                         .arg(format.max_title_characters)
                   : QStringLiteral("titles of at most %1 characters")
                         .arg(format.max_title_characters),
               QStringLiteral("write the title to fit ") + edit);
    if (!cut_keywords.isEmpty())
        limits(QStringLiteral("the keywords of %1: the first %2 kept")
                   .arg(names_text(cut_keywords))
                   .arg(format.max_keywords),
               QStringLiteral("at most %1 keywords").arg(format.max_keywords),
               QStringLiteral("keep the most relevant keywords first ") + edit);
    return findings;
}

QList<MetadataFileFinding> judge_platform_metadata_file_in(const QString& platform_key,
                                                           const QString& folder,
                                                           const QString& file_name,
                                                           const QStringList& folder_names) {
    // A platform without a metadata format or a catalogue entry has nothing to be judged by, so
    // the result is an empty list and no file is read.
    const PlatformMetadataFormat* format = platform_metadata_format(platform_key);
    const PlatformEntry* entry = find_platform(platform_key);
    if (!format || !entry)
        return {};
    QByteArray bytes;
    try {
        bytes = read_source_file(join_path(folder, file_name));
    } catch (const Failure& failure) {
        // Returned as the only finding, before the delivered files are read: without the CSV there
        // are no rows to hold them against.
        return {
            {preflight_rule(QStringLiteral("%1.metadata_file").arg(platform_key).toStdString()).id,
             QStringLiteral("it cannot be read: ") + failure.text(),
             QStringLiteral("a file the check can read"), QLatin1String(convert_again)}};
    }
    const QList<FileKind> kinds = delivered_kinds(*entry);
    QList<DeliveredReading> delivered;
    for (const QString& name : folder_names) {
        // Leaves out the CSV itself and the kinds this platform is not delivered, which would
        // otherwise be reported as files without a row.
        if (name == file_name || !kinds.contains(file_kind_of(name)))
            continue;
        const MetadataReading reading = read_delivered_metadata(join_path(folder, name));
        // A file that fails to read is still added, marked unreadable, so that its name counts as
        // delivered: its row is not called a stray, and a missing row is still reported.
        delivered.append({{name, reading.metadata}, reading.error.isEmpty()});
    }
    return judge_platform_metadata_file(*format, bytes, delivered);
}

} // namespace quorvane
