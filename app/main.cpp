#include "app/svg_converter_app.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    quorvane::SVGConverterApp window;
    window.show();
    application.exec();
    return 0;
}
