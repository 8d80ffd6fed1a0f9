#include "check/metadata_check.h"

#include "base/native_path.h"
#include "check/check_rules.h"

#include <QStringList>

namespace quorvane {

namespace {

const QString edit_in_svg =
    QStringLiteral("the SVG's metadata (Inkscape: File > Document Properties > Metadata)");

qsizetype characters_in(const QString& text) {
    return text.toUcs4().size();
}

QString keyword_count(qsizetype count) {
    if (count == 0)
        return QStringLiteral("no keywords");
    return QStringLiteral("%1 keyword%2").arg(count).arg(QLatin1String(count == 1 ? "" : "s"));
}

// The start of a long text, so the report shows which one it is.
QString opening(const QString& text) {
    constexpr qsizetype shown = 40;
    const QList<uint> ucs4 = text.toUcs4();
    if (ucs4.size() <= shown)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), shown) +
           QStringLiteral("...");
}

// A title rule without a maximum asks for a title; one with a maximum judges
// only the length of a title that is there.
void judge_title(const PreflightRule& rule, const QString& title, QList<MetadataFinding>* out) {
    if (rule.maximum == no_limit) {
        if (!title.isEmpty())
            return;
        out->append({rule.id, QStringLiteral("no title"), QStringLiteral("a title"),
                     QStringLiteral("add a title to ") + edit_in_svg +
                         QStringLiteral(" and convert again, or enter it on the platform")});
        return;
    }
    const qsizetype length = characters_in(title);
    if (double(length) > rule.maximum) {
        out->append({rule.id,
                     QStringLiteral("%1 characters (\"%2\")").arg(length).arg(opening(title)),
                     {},
                     QStringLiteral("shorten the title in %1 to %2 characters or fewer and convert "
                                    "again, or edit it on the platform")
                         .arg(edit_in_svg)
                         .arg(rule.maximum)});
    }
}

void judge_keywords(const PreflightRule& rule, const QStringList& keywords,
                    QList<MetadataFinding>* out) {
    const qsizetype count = keywords.size();
    if (rule.minimum != no_limit && double(count) < rule.minimum) {
        out->append({rule.id,
                     keyword_count(count),
                     {},
                     QStringLiteral("add %1 or more keywords to %2 and convert again, or add "
                                    "them on the platform")
                         .arg(rule.minimum)
                         .arg(edit_in_svg)});
    } else if (rule.maximum != no_limit && double(count) > rule.maximum) {
        out->append({rule.id,
                     keyword_count(count),
                     {},
                     QStringLiteral("keep the %1 most relevant keywords, first in order, in %2 "
                                    "and convert again, or remove the rest on the platform")
                         .arg(rule.maximum)
                         .arg(edit_in_svg)});
    }
}

// Shutterstock's set, the only published one: ASCII letters, digits and the
// underscore; the dot before the extension is the name's own.
bool allowed_in_file_name(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'_';
}

// A character as the report names it; a byte kept from a non-UTF-8 name
// (native_path.h) by its value.
QString character_text(const QString& name, qsizetype at, qsizetype* width) {
    *width = 1;
    const QChar c = name.at(at);
    if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
        return QStringLiteral("byte 0x%1").arg(c.unicode() - 0xDC00, 2, 16, QLatin1Char('0'));
    if (c == QLatin1Char(' '))
        return QStringLiteral("space");
    if (c.isHighSurrogate() && at + 1 < name.size())
        *width = 2;
    return QLatin1Char('"') + name.mid(at, *width) + QLatin1Char('"');
}

void judge_file_name(const PreflightRule& rule, const QString& file_name,
                     QList<MetadataFinding>* out) {
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? file_name : file_name.left(dot);
    QStringList broken;
    QString suggestion;
    bool in_replaced_run = false;
    for (qsizetype i = 0; i < base.size();) {
        if (allowed_in_file_name(base.at(i))) {
            suggestion += base.at(i);
            in_replaced_run = false;
            ++i;
            continue;
        }
        qsizetype width = 1;
        const QString text = character_text(base, i, &width);
        if (!broken.contains(text))
            broken.append(text);
        if (!in_replaced_run)
            suggestion += QLatin1Char('_');
        in_replaced_run = true;
        i += width;
    }
    if (base.isEmpty() || !broken.isEmpty()) {
        const QString measured =
            base.isEmpty() ? QStringLiteral("an empty name")
                           : QStringLiteral("\"%1\" holds %2")
                                 .arg(display_text(base), broken.join(QStringLiteral(", ")));
        out->append({rule.id, measured, QStringLiteral("a-z, A-Z, 0-9, _"),
                     QStringLiteral("rename the source SVG%1 and convert again, or rename the file "
                                    "before uploading")
                         .arg(suggestion.isEmpty()
                                  ? QString()
                                  : QStringLiteral(" (e.g. to \"%1.svg\")").arg(suggestion))});
    }
}

// Shutterstock refuses "special letters such as å, é, ø, ?" in titles. The
// "?" in that list stands beside letters and is most likely a letter the page
// lost in its own encoding: a plain ASCII question mark is not refused.
bool plain_title_character(char32_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// A character of a title as the report names it: quoted when it shows, by
// its code point when it does not (a control or format character).
QString title_character_text(char32_t c) {
    const QString text = QString::fromUcs4(&c, 1);
    if (QChar::isPrint(c) && !QChar::isSpace(c))
        return QLatin1Char('"') + text + QLatin1Char('"');
    return QStringLiteral("U+") +
           QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// The text with the marks of its letters taken off ("Århus" -> "Arhus"), when
// that leaves plain characters only; empty otherwise.
QString with_plain_letters(const QString& text) {
    QString plain;
    for (const char32_t c : text.normalized(QString::NormalizationForm_KD).toUcs4()) {
        if (QChar::category(c) == QChar::Mark_NonSpacing)
            continue;
        if (!plain_title_character(c))
            return {};
        plain += QChar(char16_t(c));
    }
    return plain.simplified();
}

// The text the platform takes as the title: the title, or the description
// when there is none (as its metadata CSV's Description column does).
void judge_title_characters(const PreflightRule& rule, const ArtworkMetadata& metadata,
                            QList<MetadataFinding>* out) {
    const bool from_description = metadata.title.isEmpty();
    const QString& text = from_description ? metadata.description : metadata.title;
    QStringList named;
    for (const char32_t c : text.toUcs4()) {
        if (plain_title_character(c))
            continue;
        const QString name = title_character_text(c);
        if (!named.contains(name))
            named.append(name);
    }
    if (named.isEmpty())
        return;
    const QString suggestion = with_plain_letters(text);
    out->append(
        {rule.id,
         QStringLiteral("%1\"%2\" holds %3")
             .arg(from_description ? QStringLiteral("no title; the description ") : QString(),
                  opening(text), named.join(QStringLiteral(", "))),
         QStringLiteral("English in plain letters, digits and punctuation (ASCII)"),
         QStringLiteral("write the title with plain letters%1 in the metadata sheet or %2 "
                        "and convert again, or edit it on the platform")
             .arg(suggestion.isEmpty() ? QString()
                                       : QStringLiteral(" (e.g. \"%1\")").arg(suggestion),
                  edit_in_svg)});
}

void judge_present(const PreflightRule& rule, const ArtworkMetadata& metadata,
                   QList<MetadataFinding>* out) {
    QStringList missing;
    if (metadata.title.isEmpty())
        missing.append(QStringLiteral("no title"));
    if (metadata.description.isEmpty())
        missing.append(QStringLiteral("no description"));
    if (metadata.keywords.isEmpty())
        missing.append(QStringLiteral("no keywords"));
    if (!missing.isEmpty())
        out->append({rule.id, missing.join(QStringLiteral(", ")),
                     QStringLiteral("title, description and keywords"),
                     QStringLiteral("add them to ") + edit_in_svg +
                         QStringLiteral(" and convert again, or enter them on the platform")});
}

// The part of a rule's id after the platform: what it judges.
QString field_of(const QString& rule_id) {
    return rule_id.mid(rule_id.indexOf(QLatin1Char('.')) + 1);
}

} // namespace

bool is_metadata_rule(const QString& rule_id) {
    static const QStringList fields{QStringLiteral("title"), QStringLiteral("keywords"),
                                    QStringLiteral("file_name"), QStringLiteral("metadata"),
                                    QStringLiteral("title_characters")};
    return fields.contains(field_of(rule_id));
}

QList<MetadataFinding> judge_metadata(const QString& platform_key, const QString& file_name,
                                      const MetadataReading& reading) {
    QList<MetadataFinding> findings;
    const QByteArray key = platform_key.toLatin1();
    for (const PreflightRule& rule : preflight_rules()) {
        if (*rule.platform_key == '\0' || key != rule.platform_key)
            continue;
        const QString field = field_of(QString::fromLatin1(rule.id));
        if (field == QLatin1String("file_name"))
            judge_file_name(rule, file_name, &findings);
        else if (!reading.error.isEmpty())
            continue; // said once below
        else if (field == QLatin1String("title"))
            judge_title(rule, reading.metadata.title, &findings);
        else if (field == QLatin1String("title_characters"))
            judge_title_characters(rule, reading.metadata, &findings);
        else if (field == QLatin1String("keywords"))
            judge_keywords(rule, reading.metadata.keywords, &findings);
        else if (field == QLatin1String("metadata"))
            judge_present(rule, reading.metadata, &findings);
    }
    if (!reading.error.isEmpty())
        findings.append({"delivery.metadata", reading.error, QStringLiteral("readable metadata"),
                         QStringLiteral("convert again; if it stays unreadable, enter the "
                                        "metadata on the platform after uploading")});
    return findings;
}

} // namespace quorvane
