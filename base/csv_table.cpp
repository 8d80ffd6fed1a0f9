/*
 * Converts between CSV bytes and records of fields. Reading drops a byte order mark, checks that
 * all the bytes are UTF-8, then walks the decoded text once with a position and a line number that
 * move together; a fault ends the walk at once, and the table goes back with the records finished
 * so far. Writing makes one record at a time and quotes a field only where reading or a
 * spreadsheet would otherwise change it.
 */
#include "base/csv_table.h"

#include <QStringDecoder>

namespace quorvane {

namespace {

// The line of the first byte that is not UTF-8, or 0 when all are.
int first_line_not_utf8(QByteArrayView bytes) {
    int line = 1;
    qsizetype start = 0;
    while (start <= bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        // Each line gets a fresh stateless decoder, so a sequence cut off at the line's end counts
        // as an error there and cannot spill into the next line. Splitting at the byte '\n' is
        // sound because UTF-8 never uses that byte inside a longer character.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(bytes.sliced(start, end - start));
        if (decoder.hasError())
            return line;
        ++line;
        start = end + 1;
    }
    return 0;
}

bool needs_quotes(const QString& field) {
    for (const QChar c : field) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n') ||
            c == QLatin1Char('\r'))
            return true;
    }
    // Spreadsheets trim unquoted edges.
    return !field.isEmpty() && (field.front().isSpace() || field.back().isSpace());
}

} // namespace

CsvTable read_csv_table(const QByteArray& bytes) {
    CsvTable table;
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    if (const int bad = first_line_not_utf8(view); bad > 0) {
        table.error_line = bad;
        table.error = QStringLiteral("not UTF-8 text (save the sheet as \"CSV UTF-8\")");
        return table;
    }
    const QString text = QString::fromUtf8(view);
    // The record being read is not yet in the table when this runs, so a fault never leaves half a
    // record behind.
    const auto fail = [&](int line, const QString& why) {
        table.error_line = line;
        table.error = why;
        return table;
    };

    int line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Steps over a line end at i (CRLF, LF or CR); true when there was one.
    const auto line_end = [&] {
        if (i < n && text.at(i) == QLatin1Char('\r')) {
            ++i;
            if (i < n && text.at(i) == QLatin1Char('\n'))
                ++i;
            ++line;
            return true;
        }
        if (i < n && text.at(i) == QLatin1Char('\n')) {
            ++i;
            ++line;
            return true;
        }
        return false;
    };
    while (i < n) {
        CsvRecord record;
        // Taken before the fields are read, since a quoted line break moves the line on within the
        // record.
        record.line = line;
        bool record_ended = false;
        while (!record_ended) {
            QString field;
            if (i < n && text.at(i) == QLatin1Char('"')) {
                // Kept because the missing quote is only noticed at the end of the text, perhaps
                // many lines after the field began.
                const int opened_on = line;
                ++i;
                for (;;) {
                    if (i >= n)
                        return fail(opened_on, QStringLiteral("a quoted field has no closing "
                                                              "quote"));
                    const QChar c = text.at(i);
                    if (c == QLatin1Char('"')) {
                        // Two quotes stand for one: "a""b" reads as a"b. A single quote closes the
                        // field.
                        if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                            field += c;
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                        // A line break inside quotes is the field's own, as CRLF or LF.
                        const qsizetype before = i;
                        // Called for its side effects: it moves past the break, two characters for
                        // CRLF, and keeps the line count right.
                        line_end();
                        field += text.sliced(before, i - before);
                        continue;
                    }
                    field += c;
                    ++i;
                }
                if (i < n && text.at(i) != QLatin1Char(',') && text.at(i) != QLatin1Char('\r') &&
                    text.at(i) != QLatin1Char('\n'))
                    return fail(line, QStringLiteral("text after a closing quote (a quote inside "
                                                     "a quoted field is written twice: \"\")"));
            } else {
                const qsizetype start = i;
                while (i < n && text.at(i) != QLatin1Char(',') && text.at(i) != QLatin1Char('\r') &&
                       text.at(i) != QLatin1Char('\n')) {
                    // Only a quote as the very first character opens a quoted field, so a space
                    // before the quote ends up here too.
                    if (text.at(i) == QLatin1Char('"'))
                        return fail(line, QStringLiteral("a quote inside an unquoted field (quote "
                                                         "the whole field and write the quote "
                                                         "twice: \"\")"));
                    ++i;
                }
                field = text.sliced(start, i - start);
            }
            record.fields.append(field);
            // After a comma another field always follows, even an empty one: "a," gives two
            // fields, the second empty. Otherwise the field stopped at a line end or the end of
            // the text, and either ends the record.
            if (i < n && text.at(i) == QLatin1Char(','))
                ++i;
            else
                record_ended = line_end() || i >= n;
        }
        // A line holding nothing but "" looks the same here and is dropped as well, while a lone
        // comma gives two empty fields and is kept.
        const bool blank = record.fields.size() == 1 && record.fields.first().isEmpty();
        if (!blank)
            table.records.append(record);
    }
    return table;
}

QByteArray csv_record(const QStringList& fields) {
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        const QString& field = fields.at(i);
        if (needs_quotes(field)) {
            // Quotes inside are doubled before the outer pair is added; the other way round the
            // outer pair would be doubled too.
            QString quoted = field;
            quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            line += QLatin1Char('"') + quoted + QLatin1Char('"');
        } else {
            line += field;
        }
    }
    return line.toUtf8() + "\r\n";
}

} // namespace quorvane
