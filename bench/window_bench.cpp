// The window against a fast engine: runs the real window (offscreen) over a
// folder for every platform but MiriCanvas (whose Inkscape crops would time
// Inkscape, not the window), and prints the run's wall time and how late the
// event loop answered while it ran: a timer reads the progress label every
// 50 ms, as a reader through the accessibility bus would, and each lateness
// is recorded. Usage: quorvane_window_bench FOLDER

#include "app/svg_converter_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: quorvane_window_bench FOLDER\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    quorvane::SVGConverterApp window;
    window.show();
    for (const auto& [key, box] : window.platform_checkboxes)
        box->setChecked(key != QLatin1String("miricanvas"));

    QElapsedTimer clock;
    QElapsedTimer since_last;
    std::vector<qint64> lateness;
    QTimer reader;
    reader.setTimerType(Qt::PreciseTimer);
    QObject::connect(&reader, &QTimer::timeout, &window, [&] {
        lateness.push_back(std::max<qint64>(0, since_last.restart() - 50));
        (void)window.progress_label->text();
    });
    // Answers the folder chooser, then the run's closing message.
    bool done = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &window, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialog->setDirectory(folder);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::printf("run: %.2f s (%s)\n", double(clock.elapsed()) / 1000.0,
                        qPrintable(box->text()));
            box->button(QMessageBox::Ok)->click();
            done = true;
            app.quit();
        }
    });
    answer.start(10);
    QTimer::singleShot(0, &window, [&] {
        window.browse_folder();
        clock.start();
        since_last.start();
        reader.start(50);
        window.start_btn->click();
    });
    app.exec();
    if (!done)
        return 1;
    std::sort(lateness.begin(), lateness.end());
    if (!lateness.empty())
        std::printf("event loop lateness over %zu reads: median %lld ms, worst %lld ms\n",
                    lateness.size(), static_cast<long long>(lateness[lateness.size() / 2]),
                    static_cast<long long>(lateness.back()));
    return 0;
}
