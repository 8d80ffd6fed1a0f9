// quorvane-batch: the engine without the window, for scripts and servers.

#include "base/native_path.h"
#include "batch/batch_front.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    // The arguments' own bytes: a folder named in Latin-1 is still that folder.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(quorvane::path_from_native(argv[i]));
    quorvane::BatchFront front;
    return front.run(arguments);
}
