/*
 * Turns what QCommandLineParser reports into the wording the fronts print. One function rewrites a
 * refused parse, trying unknown options first, then a missing value, then Qt's own sentence
 * restyled; the other swaps the program name into the help text. Both match Qt's English text, and
 * text that does not match passes through with little or no change.
 */
#include "base/command_line.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace quorvane {

namespace {

// Qt reports unknown names without their dashes: "s" becomes "-s", "colour" becomes "--colour".
QString dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

QString command_line_error(const QCommandLineParser& parser) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        return QStringLiteral("unknown option '") + dashed(unknown.first()) + QStringLiteral("'");
    // Qt words the other refusal "Missing value after '--scale'."
    static const QRegularExpression missing_value(
        QStringLiteral("^Missing value after '(.*)'\\.$"));
    const QRegularExpressionMatch match = missing_value.match(parser.errorText());
    if (match.hasMatch())
        return QStringLiteral("option '") + match.captured(1) + QStringLiteral("' needs a value");
    QString text = parser.errorText();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // Indexing an empty string would be out of range, and the parser may have no error to tell.
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

QString help_text_for(const QCommandLineParser& parser, const QString& program) {
    QString text = parser.helpText();
    // The first line reads "Usage: <argv[0]> [options] ...".
    const qsizetype usage_end = text.indexOf(QLatin1Char(' '), 7);
    if (text.startsWith(QStringLiteral("Usage: ")) && usage_end > 0)
        text.replace(7, usage_end - 7, program);
    return text;
}

} // namespace quorvane
