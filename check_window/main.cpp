#include "app/stop_signals.h"
#include "check_window/check_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QUrl>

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

// --help and --version answer on a terminal without a display.
bool asks_for_text(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "-v" || argument == "--version")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    if (asks_for_text(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCommandLineParser parser;
        describe_command_line(parser);
        parser.process(core); // prints and exits
        return 0;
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
