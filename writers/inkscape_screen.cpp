#include "writers/inkscape_screen.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/native_path.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

namespace quorvane {

namespace {

// Where a reference, as written in the source, points on this machine.
enum class Reach { nowhere, local, remote };
struct ReferenceTarget {
    Reach reach = Reach::nowhere; // fragments, inline data, mail: nothing to load
    QString path;                 // for a local target, cleaned
};

ReferenceTarget reference_target(const QString& reference, const QString& folder) {
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QString trimmed = reference.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return {};
    QString target;
    if (const QRegularExpressionMatch match = scheme.match(trimmed); match.hasMatch()) {
        const QString name = match.captured(1).toLower();
        if (name == QLatin1String("data") || name == QLatin1String("mailto"))
            return {};
        const QUrl url(trimmed);
        if (name != QLatin1String("file") || !url.host().isEmpty())
            return {Reach::remote, {}}; // another scheme, or a host
        target = url.toLocalFile();
    } else {
        if (trimmed.startsWith(QLatin1String("//")))
            return {Reach::remote, {}}; // a network path
        // The path part, percent-decoded, against the source's folder. The
        // folder is joined as a string, so that its own bytes stay as they are.
        QString path = trimmed.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
        path = QUrl::fromPercentEncoding(path.toUtf8());
        target = path.startsWith(QLatin1Char('/')) ? path : join_path(folder, path);
    }
    return {Reach::local, QDir::cleanPath(target)};
}

// Whether a reference, as written in the source, stays inside folder (a
// canonical path). Fragments and inline data refer to nothing outside, and a
// mail address is nothing Inkscape loads.
bool reference_stays_inside(const QString& reference, const QString& folder) {
    const ReferenceTarget target = reference_target(reference, folder);
    if (target.reach != Reach::local)
        return target.reach == Reach::nowhere; // nothing here may reach out
    // Symlinks are followed as far as they exist.
    const QString canonical = canonical_path(target.path);
    const QString checked = canonical.isEmpty() ? target.path : canonical;
    return checked.startsWith(folder + QLatin1Char('/'));
}

// Hyperlinks are followed by a person clicking them, never by Inkscape.
bool is_hyperlink(const QXmlStreamReader& reader) {
    return reader.name() == QLatin1String("a");
}

// References made by CSS: url(...) and @import "...".
QStringList css_references(const QString& text) {
    static const QRegularExpression url(
        QStringLiteral(R"re(url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))\s*\))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression import(
        QStringLiteral(R"re(@import\s*(?:"([^"]*)"|'([^']*)'))re"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    for (const QRegularExpression* pattern : {&url, &import}) {
        auto matches = pattern->globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            for (int group = 1; group <= pattern->captureCount(); ++group) {
                if (match.capturedStart(group) >= 0)
                    found << match.captured(group);
            }
        }
    }
    return found;
}

// The document type may name SVG's own DTD; anything that could bring in
// outside content (external or parameter entities, another external subset) is refused.
QString doctype_problem(const QString& doctype) {
    static const QRegularExpression external_entity(
        QStringLiteral(R"re(<!ENTITY\s+(%\s*)?[^\s>]+\s+(SYSTEM|PUBLIC)\b)re"));
    static const QRegularExpression parameter_entity(QStringLiteral(R"re(<!ENTITY\s+%)re"));
    static const QRegularExpression external_subset(
        QStringLiteral(R"re(^<!DOCTYPE\s+[^\s\[>]+\s+(SYSTEM|PUBLIC\s+("[^"]*"|'[^']*')))re"));
    if (external_entity.match(doctype).hasMatch())
        return QStringLiteral("it declares an external entity");
    if (parameter_entity.match(doctype).hasMatch())
        return QStringLiteral("it declares a parameter entity");
    const QRegularExpressionMatch subset = external_subset.match(doctype);
    if (subset.hasMatch()) {
        const QString public_id = subset.captured(2);
        if (subset.captured(1) == QLatin1String("SYSTEM") ||
            !public_id.mid(1).startsWith(QLatin1String("-//W3C//DTD SVG ")))
            return QStringLiteral("it refers to an external document type");
    }
    return {};
}

} // namespace

QString inkscape_source_problem(const QString& svg_path) {
    QByteArray bytes;
    try {
        bytes = read_source_file(svg_path);
    } catch (const Failure& failure) {
        return failure.text();
    }
    const QString folder = canonical_path(folder_of(absolute_path(svg_path)));
    const auto refused = [&](const QString& why) {
        return file_name_of(svg_path) + QStringLiteral(" was not given to Inkscape: ") + why;
    };
    const auto outside = [&](const QString& reference) {
        return refused(QStringLiteral("it refers to '") + reference +
                       QStringLiteral("' outside its folder"));
    };

    QXmlStreamReader reader(bytes);
    bool in_style = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD: {
            const QString problem = doctype_problem(reader.text().toString());
            if (!problem.isEmpty())
                return refused(problem);
            break;
        }
        case QXmlStreamReader::EntityReference:
            // An entity the reader could not expand is an external one.
            return refused(QStringLiteral("it uses the external entity '") +
                           reader.name().toString() + QLatin1Char('\''));
        case QXmlStreamReader::ProcessingInstruction:
            for (const QString& reference :
                 css_references(reader.processingInstructionData().toString()))
                if (!reference_stays_inside(reference, folder))
                    return outside(reference);
            if (reader.processingInstructionTarget() == QLatin1String("xml-stylesheet"))
                return refused(QStringLiteral("it links a style sheet"));
            break;
        case QXmlStreamReader::StartElement:
            in_style = reader.name() == QLatin1String("style");
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                const QString value = attribute.value().toString();
                if (attribute.name() == QLatin1String("href") && !is_hyperlink(reader) &&
                    !reference_stays_inside(value, folder))
                    return outside(value);
                for (const QString& reference : css_references(value))
                    if (!reference_stays_inside(reference, folder))
                        return outside(reference);
            }
            break;
        case QXmlStreamReader::EndElement:
            in_style = false;
            break;
        case QXmlStreamReader::Characters:
            if (in_style) {
                for (const QString& reference : css_references(reader.text().toString()))
                    if (!reference_stays_inside(reference, folder))
                        return outside(reference);
            }
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return refused(QStringLiteral("it is not well-formed XML (") + reader.errorString() +
                       QLatin1Char(')'));
    return {};
}

QStringList missing_image_links(const QString& svg_path) {
    QByteArray bytes;
    try {
        bytes = read_source_file(svg_path);
    } catch (const Failure&) {
        return {}; // the writers say why it cannot be read
    }
    const QString folder = folder_of(absolute_path(svg_path));
    QStringList missing;
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement ||
            reader.name() != QLatin1String("image"))
            continue;
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
            if (attribute.name() != QLatin1String("href"))
                continue;
            const QString link = attribute.value().toString().trimmed();
            const ReferenceTarget target = reference_target(link, folder);
            if (target.reach == Reach::local && !QFileInfo::exists(target.path) &&
                !missing.contains(link))
                missing.append(link);
        }
    }
    return missing;
}

} // namespace quorvane
