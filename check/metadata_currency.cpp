/*
 * Compares the title, description and keywords a delivered file carries with those its source
 * gives now, and words each mismatch for a report. metadata_difference lays the sheet row over the
 * source's own metadata first, then compares field by field; the helpers only word a mismatch it
 * has already found. keywords_difference depends on that order, as it must not be given two equal
 * lists.
 */
#include "check/metadata_currency.h"

#include <QStringList>

namespace quorvane {

namespace {

// Long enough to tell texts apart in a report, short enough for its line.
QString shown(const QString& text) {
    constexpr qsizetype shown_characters = 40;
    // Counted and cut in code points, not UTF-16 units, so the cut cannot split a surrogate pair:
    // 41 emoji code points show 40 and the dots.
    const QList<uint> ucs4 = text.toUcs4();
    if (ucs4.size() <= shown_characters)
        return QLatin1Char('"') + text + QLatin1Char('"');
    return QLatin1Char('"') +
           QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()),
                             shown_characters) +
           QStringLiteral("...\"");
}

QString origin(bool from_sheet) {
    return from_sheet ? QStringLiteral("the sheet") : QStringLiteral("the SVG");
}

// 'title "Old" where the sheet now gives "New"'; an empty side is "no title"
// or "none".
QString text_difference(const char* field, const QString& delivered, const QString& now,
                        bool from_sheet) {
    const QString was = delivered.isEmpty()
                            ? QStringLiteral("no %1").arg(QLatin1String(field))
                            : QStringLiteral("%1 %2").arg(QLatin1String(field), shown(delivered));
    // One arg call fills all three places, so a "%1" inside a title is not taken for a
    // placeholder.
    return QStringLiteral("%1 where %2 now gives %3")
        .arg(was, origin(from_sheet), now.isEmpty() ? QStringLiteral("none") : shown(now));
}

QString keywords_difference(const QStringList& delivered, const QStringList& now, bool from_sheet) {
    if (delivered.size() != now.size())
        return QStringLiteral("keywords differ (%1 now %2, from %3)")
            .arg(delivered.size())
            .arg(now.size())
            .arg(origin(from_sheet));
    qsizetype at = 0;
    // Needs no bound because the lists have the same size here and are known to differ. For a, b,
    // c against a, x, c it stops at 1, reported as keyword 2.
    while (delivered.at(at) == now.at(at))
        ++at;
    return QStringLiteral("keyword %1 is %2 where %3 now gives %4")
        .arg(at + 1)
        .arg(shown(delivered.at(at)), origin(from_sheet), shown(now.at(at)));
}

} // namespace

QString metadata_difference(const ArtworkMetadata& delivered, const ArtworkMetadata& own,
                            const SheetRow* row) {
    const ArtworkMetadata now = with_sheet_row(own, row);
    QStringList differences;
    // An empty sheet field, or no row at all, makes the text name the SVG as the source.
    if (delivered.title != now.title)
        differences.append(
            text_difference("title", delivered.title, now.title, row && !row->title.isEmpty()));
    if (delivered.description != now.description)
        differences.append(text_difference("description", delivered.description, now.description,
                                           row && !row->description.isEmpty()));
    if (delivered.keywords != now.keywords)
        differences.append(
            keywords_difference(delivered.keywords, now.keywords, row && !row->keywords.isEmpty()));
    return differences.join(QStringLiteral("; "));
}

} // namespace quorvane
