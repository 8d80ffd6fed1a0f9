/*
 * Reads an SVG's XML once, front to back, and returns a short name for the first construct it
 * recognises, or an empty text. An element or style rule that settles the matter returns at once.
 * A filtered clone cannot be judged on the spot, because its original or its filter may stand
 * later in the document, so ids and clones are gathered on the way and matched after the loop. The
 * small helpers above the scan pull CSS values and references out of attribute and style text.
 */
#include "writers/undrawn_constructs.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace quorvane {

namespace {

// The value of a CSS property in a declaration list ("a:b;c:d"); empty when absent.
QString property_of(const QString& declarations, const QString& name) {
    // The name must follow the start, a semicolon, a brace or white space, so "inline-size" is not
    // found inside "max-inline-size". The value stops before "!", so "shape-inside: url(#a)
    // !important" gives "url(#a)".
    const QRegularExpression pattern(QStringLiteral("(?:^|[;{\\s])") +
                                     QRegularExpression::escape(name) +
                                     QStringLiteral("\\s*:\\s*([^;}!]*)"));
    const QRegularExpressionMatch match = pattern.match(declarations);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

// A property given as an attribute or in the style attribute (which wins).
QString presentation(const QXmlStreamAttributes& attributes, const QString& name) {
    // An empty value in the style attribute counts as absent, and the plain attribute then
    // decides.
    const QString styled = property_of(attributes.value(QLatin1String("style")).toString(), name);
    return styled.isEmpty() ? attributes.value(name).toString().trimmed() : styled;
}

bool wraps_in_shape(const QString& value) {
    return !value.isEmpty() && value != QLatin1String("none");
}

bool wraps_to_width(const QString& value) {
    // "0", "+0%" and "0.00em" match as zero, while "120px" does not and so counts as a width. No
    // digit is required, so a bare lower-case word such as "inherit" matches too.
    static const QRegularExpression zero(QStringLiteral("^[+]?0*(\\.0*)?([a-z%]*)$"));
    return !value.isEmpty() && value != QLatin1String("auto") && !zero.match(value).hasMatch();
}

// "url(#id)" -> "id"; empty for anything else.
QString local_reference(const QString& value) {
    // The pattern is not anchored: "url(#soft) blur(2px)" gives "soft".
    static const QRegularExpression url(QStringLiteral(R"re(url\(\s*['"]?#([^'")\s]+))re"));
    const QRegularExpressionMatch match = url.match(value);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

QString construct_librsvg_leaves_out(const QByteArray& svg) {
    struct FilteredClone {
        QString original;
        QString filter;
    };
    QList<FilteredClone> clones;
    QHash<QString, bool> transformed;        // by id: whether the element has a transform
    // Holds filters alone, so contains() also tells whether a referenced id is a filter at all.
    QHash<QString, bool> user_space_filters; // by id: filterUnits="userSpaceOnUse"

    QXmlStreamReader reader(svg);
    bool in_style = false;
    // A parse error ends this loop as the end of the document does.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Selectors are not looked at: a matching rule counts whether or not a text element uses
        // it.
        if (token == QXmlStreamReader::Characters && in_style) {
            const QString css = reader.text().toString();
            if (wraps_in_shape(property_of(css, QStringLiteral("shape-inside"))))
                return QStringLiteral("text in a shape");
            if (wraps_to_width(property_of(css, QStringLiteral("inline-size"))))
                return QStringLiteral("text wrapped to a width");
            continue;
        }
        if (token == QXmlStreamReader::EndElement)
            in_style = false;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();
        in_style = name == QLatin1String("style");
        if (name == QLatin1String("flowRoot"))
            return QStringLiteral("flowed text");
        if (name == QLatin1String("textPath"))
            return QStringLiteral("text on a path");
        if (name.compare(QLatin1String("meshgradient"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("mesh gradient");
        if (name == QLatin1String("hatch"))
            return QStringLiteral("hatch");
        if (name == QLatin1String("text")) {
            if (wraps_in_shape(presentation(attributes, QStringLiteral("shape-inside"))))
                return QStringLiteral("text in a shape");
            if (wraps_to_width(presentation(attributes, QStringLiteral("inline-size"))))
                return QStringLiteral("text wrapped to a width");
        }
        const QString id = attributes.value(QLatin1String("id")).toString();
        if (!id.isEmpty()) {
            transformed.insert(id,
                               !attributes.value(QLatin1String("transform")).trimmed().isEmpty());
            if (name == QLatin1String("filter"))
                user_space_filters.insert(id, attributes.value(QLatin1String("filterUnits")) ==
                                                  QLatin1String("userSpaceOnUse"));
        }
        if (name == QLatin1String("use")) {
            const QString filter =
                local_reference(presentation(attributes, QStringLiteral("filter")));
            QString href;
            // name() is the local part, so "href" and "xlink:href" both match; with both present,
            // the later one wins.
            for (const QXmlStreamAttribute& attribute : attributes)
                if (attribute.name() == QLatin1String("href"))
                    href = attribute.value().toString().trimmed();
            if (!filter.isEmpty() && href.startsWith(QLatin1Char('#')))
                clones.append({href.mid(1), filter});
        }
    }
    // A missing filterUnits was stored as false, meaning the default region. A filter id the
    // document does not define is passed over by contains().
    for (const FilteredClone& clone : clones) {
        if (transformed.value(clone.original) && user_space_filters.contains(clone.filter) &&
            !user_space_filters.value(clone.filter))
            return QStringLiteral("filtered clone of a transformed shape");
    }
    return {};
}

} // namespace quorvane
