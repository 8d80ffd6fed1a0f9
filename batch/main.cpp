// quorvane-batch: the engine without the window, for scripts and servers.

#include "batch/batch_front.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    quorvane::BatchFront front;
    return front.run(QCoreApplication::arguments());
}
