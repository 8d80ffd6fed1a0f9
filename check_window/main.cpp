#include "app/stop_signals.h"
#include "check_window/check_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QUrl>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane-check"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    // Ties the window to its desktop entry where the desktop asks (Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.quorvane.QuorvaneCheck"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Check the files Quorvane delivered against each platform's rules."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("folder"),
        QStringLiteral("The converted folder, its Microstock_Ready folder, or a folder or file "
                       "inside it. Without it, the window asks for one."),
        QStringLiteral("[folder]"));
    parser.process(application);

    quorvane::CheckWindow window;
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
