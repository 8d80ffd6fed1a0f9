#pragma once

#include <QString>

class QCommandLineParser;

namespace quorvane {

// The fronts' own wording for what QCommandLineParser::parse() refused, in
// the style of their other usage errors: "unknown option '--colour'",
// "option '--scale' needs a value".
QString command_line_error(const QCommandLineParser& parser);

// QCommandLineParser's help text with the program's name where Qt puts the
// path it was started by.
QString help_text_for(const QCommandLineParser& parser, const QString& program);

} // namespace quorvane
