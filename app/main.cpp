#include "app/svg_converter_app.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Ties the window to its desktop entry and icon where the desktop asks (Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.quorvane.Quorvane"));
    quorvane::SVGConverterApp window;
    window.show();
    application.exec();
    return 0;
}
