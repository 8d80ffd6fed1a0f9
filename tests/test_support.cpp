#include "test_support.h"

#include "base/native_path.h"
#include "conversion/conversion_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace test_support {

bool matches_glob(const QString& pattern, const QString& text) {
    QString expression = QRegularExpression::escape(pattern);
    expression.replace(QStringLiteral("\\*"), QStringLiteral(".*"));
    return QRegularExpression(QRegularExpression::anchoredPattern(expression))
        .match(text)
        .hasMatch();
}

int processes_with_argument(const QString& argument) {
    QProcess pgrep;
    pgrep.start(QStringLiteral("/usr/bin/pgrep"),
                {QStringLiteral("-c"), QStringLiteral("-f"), argument});
    pgrep.waitForFinished();
    return pgrep.readAllStandardOutput().trimmed().toInt();
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        QFAIL(qPrintable(QStringLiteral("cannot write %1: %2").arg(path, file.errorString())));
    file.write(bytes);
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray simple_svg(int width, int height) {
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                          "viewBox=\"0 0 %1 %2\"><rect x=\"0\" y=\"0\" width=\"%3\" height=\"%2\" "
                          "fill=\"#ff0000\"/></svg>\n")
        .arg(width)
        .arg(height)
        .arg(width / 2)
        .toUtf8();
}

QString write_fake_inkscape(const QString& dir, const QByteArray& body) {
    const QString path = dir + QStringLiteral("/inkscape");
    write_file(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::ExeOther);
    return path;
}

QByteArray prepend_to_path(const QString& dir) {
    const QByteArray previous = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir) + ':' + previous);
    return previous;
}

quorvane::OwnedPath owned_path(const QString& path) {
    using namespace quorvane;
    const QString folder = folder_of(path);
    return OutputRoot(folder_of(folder)).file(file_name_of(folder), file_name_of(path));
}

void use_private_temporary_folder() {
    static QTemporaryDir folder;
    QVERIFY(folder.isValid());
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
}

RunResult run_to_end(quorvane::ConversionWorker& worker, int timeout_ms) {
    using quorvane::ConversionWorker;
    RunResult result;
    QObject::connect(&worker, &ConversionWorker::log_update, &worker,
                     [&](const QString& line) { result.lines << line; });
    QObject::connect(&worker, &ConversionWorker::finished, &worker,
                     [&] { result.finished = true; });
    QObject::connect(&worker, &ConversionWorker::error_occurred, &worker,
                     [&](const QString& error) { result.error = error; });
    QSignalSpy ended(&worker, &QThread::finished);
    worker.start();
    // A short run may end before wait() is entered, and wait() only counts a
    // signal that comes while it waits.
    if (ended.isEmpty() && !ended.wait(timeout_ms))
        QTest::qFail("the run did not end", __FILE__, __LINE__);
    QCoreApplication::processEvents();
    return result;
}

} // namespace test_support
