#include "app/stop_signals.h"
#include "app/svg_converter_app.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Ties the window to its desktop entry and icon where the desktop asks (Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.quorvane.Quorvane"));
    quorvane::SVGConverterApp window;
    // Ctrl-C in the terminal that started the window, a kill or a closed
    // session close the window as the user would: a run stops and is waited
    // for, its children end, and the program exits normally.
    quorvane::StopSignals stop_signals;
    stop_signals.install();
    QObject::connect(&stop_signals, &quorvane::StopSignals::stop_requested, &window,
                     &QWidget::close);
    window.show();
    application.exec();
    return 0;
}
