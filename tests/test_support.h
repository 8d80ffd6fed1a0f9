#pragma once

#include <QApplication>
#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "base/owned_path.h"

namespace quorvane {
class ConversionWorker;
}

// A program a test depends on, found on the PATH as variable. scripts/setup.sh
// installs them all: missing on a CI machine it fails the test, elsewhere it
// skips it.
#define REQUIRE_TOOL(variable, name)                                                               \
    const QString variable = QStandardPaths::findExecutable(QStringLiteral(name));                 \
    if (variable.isEmpty()) {                                                                      \
        if (qEnvironmentVariableIsSet("CI"))                                                       \
            QFAIL(name " is missing; scripts/setup.sh installs it");                               \
        QSKIP(name " is not installed");                                                           \
    }

// Small helpers the test executables share.
namespace test_support {

// Calls answer with the next modal Dialog once it shows, from a timer: a
// modal dialog runs its own event loop, so a test answers it this way.
template <typename Dialog, typename Answer> void answer_modal(Answer answer) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [=] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start(10);
}

// Whether text matches a pattern in which "*" stands for any run of characters.
bool matches_glob(const QString& pattern, const QString& text);

// How many processes have argument in their command line (pgrep -f).
int processes_with_argument(const QString& argument);

// A file of a test's own folder, as the program names the files it may
// remove or rename over: path's folder taken for a platform folder of an
// output root.
quorvane::OwnedPath owned_path(const QString& path);

// Writes bytes to path, creating it; fails the current test on error.
void write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

// A simple SVG of the given CSS size: a red square on transparent ground
// covering the left half, so that both painted and unpainted pixels exist.
QByteArray simple_svg(int width, int height);

// Writes an executable shell script named "inkscape" into dir with the given
// body (after "#!/bin/sh"), for failure paths a real Inkscape won't produce.
QString write_fake_inkscape(const QString& dir, const QByteArray& body);

// Puts dir first on PATH for this process; returns the previous PATH.
QByteArray prepend_to_path(const QString& dir);

// Points TMPDIR at a folder of this test process's own, so that checks of the
// temporary folder see only this process's files, not those of tests running
// beside it.
void use_private_temporary_folder();

// What a run sent: its log lines, whether it finished, its failure text.
struct RunResult {
    QStringList lines;
    bool finished = false;
    QString error;
};

// Starts the worker and waits for its thread to end; fails the current test
// when it does not end within timeout_ms.
RunResult run_to_end(quorvane::ConversionWorker& worker, int timeout_ms = 600000);

} // namespace test_support
