#include "app/stop_signals.h"
#include "base/command_line.h"
#include "base/native_path.h"
#include "check_window/check_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QUrl>

#include <cstdio>

namespace {

void describe_command_line(QCommandLineParser& parser) {
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-check"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    parser.setApplicationDescription(
        QStringLiteral("Check the files Quorvane delivered against each platform's rules."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("folder"),
        QStringLiteral("The converted folder, its Microstock_Ready folder, or a folder or file "
                       "inside it. Without it, the window asks for one."),
        QStringLiteral("[folder]"));
}

// Prints a refusal and where to read more, as quorvane-batch does.
int usage_error(const QString& text) {
    std::fputs(("quorvane-check: " + text + "\nTry 'quorvane-check --help' for more information.\n")
                   .toUtf8()
                   .constData(),
               stderr);
    return 2;
}

// --help, --version and a refused option answer on a terminal without a
// display: none of them opens the window.
int answer_without_a_window(int argc, char* argv[], bool& answered) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(quorvane::path_from_native(argv[i]));
    QCommandLineParser parser;
    describe_command_line(parser);
    answered = true;
    if (!parser.parse(arguments))
        return usage_error(quorvane::command_line_error(parser));
    if (parser.isSet(QStringLiteral("help"))) {
        // Qt's help text asks the application for the program's path.
        const QCoreApplication core(argc, argv);
        std::fputs(
            quorvane::help_text_for(parser, QStringLiteral("quorvane-check")).toUtf8().constData(),
            stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::fputs("quorvane-check " QUORVANE_VERSION "\n", stdout);
        return 0;
    }
    if (parser.positionalArguments().size() > 1)
        return usage_error(QStringLiteral("expected at most one folder, got ") +
                           QString::number(parser.positionalArguments().size()));
    answered = false;
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    {
        bool answered = false;
        const int status = answer_without_a_window(argc, argv, answered);
        if (answered)
            return status;
    }
    QApplication application(argc, argv);
    // Ties the window to its desktop entry where the desktop asks (Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.quorvane.QuorvaneCheck"));
    QCommandLineParser parser;
    describe_command_line(parser);
    parser.process(application);

    quorvane::CheckWindow window;
    // Ctrl-C or a kill closes the window as the user would: the check stops
    // and is waited for.
    quorvane::StopSignals stop_signals;
    stop_signals.install();
    QObject::connect(&stop_signals, &quorvane::StopSignals::stop_requested, &window,
                     &QWidget::close);
    window.show();
    const QStringList arguments = parser.positionalArguments();
    if (!arguments.isEmpty()) {
        // A launcher may hand over a file: URL rather than a path.
        const QUrl url(arguments.first());
        window.check_folder(url.isLocalFile() ? url.toLocalFile() : arguments.first());
    }
    application.exec();
    return 0;
}
