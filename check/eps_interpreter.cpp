#include "check/eps_interpreter.h"

#include "base/child_process.h"
#include "base/file_io.h"
#include "base/native_path.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <unistd.h>

namespace quorvane {

namespace {

// Files a run: enough to spread the interpreter's start (about a tenth of a
// second), few enough that a broken file early costs little to run again.
constexpr int files_per_run = 32;
constexpr int seconds_per_file = 60;

QByteArray marker(qsizetype index) {
    return "QV-EPS-" + QByteArray::number(index);
}

// Written before each file, so that what follows in the output is that file's.
QByteArray marker_program(qsizetype index) {
    return "(%stderr) (w) file dup (\n" + marker(index) + "\n) writestring closefile";
}

// One file's part of the output: a box, an error, or nothing drawn.
EpsInterpretation interpretation_of(const QByteArray& output) {
    EpsInterpretation result;
    static const QRegularExpression error_line(QStringLiteral("^Error: (.*)$"),
                                               QRegularExpression::MultilineOption);
    const QString text = path_from_native(output);
    if (const QRegularExpressionMatch error = error_line.match(text); error.hasMatch()) {
        result.error = error.captured(1).trimmed();
        return result;
    }
    static const QRegularExpression box(
        QStringLiteral(
            "^%%HiResBoundingBox: *([-0-9.eE]+) +([-0-9.eE]+) +([-0-9.eE]+) +([-0-9.eE]+)"),
        QRegularExpression::MultilineOption);
    if (const QRegularExpressionMatch found = box.match(text); found.hasMatch()) {
        const double left = found.captured(1).toDouble(), bottom = found.captured(2).toDouble();
        const double right = found.captured(3).toDouble(), top = found.captured(4).toDouble();
        if (right > left && top > bottom)
            result.ink = QRectF(left, bottom, right - left, top - bottom);
    }
    return result;
}

} // namespace

QString find_ghostscript() {
    return QStandardPaths::findExecutable(QStringLiteral("gs"));
}

QList<EpsInterpretation> interpret_eps_files(const QString& ghostscript, const QStringList& paths,
                                             const ChildLimits& limits, const StopCheck& stop) {
    QList<EpsInterpretation> results;
    while (results.size() < paths.size()) {
        const qsizetype first = results.size();
        const qsizetype count = std::min<qsizetype>(files_per_run, paths.size() - first);
        // -dSAFER: a delivered file may not open, delete or run anything.
        // At the device's own 4000 dpi an EPS of large raster fallbacks took
        // 29 s; at 144 dpi 0.4 s, its box exact to half a point.
        QList<QByteArray> arguments{native_path(ghostscript),
                                    "-q",
                                    "-dSAFER",
                                    "-dBATCH",
                                    "-dNOPAUSE",
                                    "-dEPSCrop",
                                    "-r144",
                                    "-sDEVICE=bbox",
                                    "-sstdout=%stderr"};
        // Ghostscript takes its arguments for UTF-8 and cannot open a name
        // that is not: it reads each file through a link of a plain name.
        QTemporaryDir links;
        if (!links.isValid())
            throw Failure(QStringLiteral("Cannot create a temporary folder: ") +
                              links.errorString(),
                          FailureKind::Output);
        for (qsizetype i = first; i < first + count; ++i) {
            const QByteArray link = QFile::encodeName(links.filePath(QString::number(i)));
            if (::symlink(native_path(paths[i]).constData(), link.constData()) != 0)
                throw Failure(QStringLiteral("Cannot link to ") + paths[i] + QStringLiteral(": ") +
                                  system_reason(errno),
                              FailureKind::Output);
            arguments << "-c" << marker_program(i) << "-f" << link;
        }
        arguments << "-c" << marker_program(first + count);
        ChildProcess process;
        if (const int error = process.start(arguments, limits.memory_cap, ChildErrors::Captured))
            throw start_failure(ghostscript, error);
        ChildWatch watch;
        watch.stop = stop;
        watch.command_text = ghostscript + QStringLiteral(" -sDEVICE=bbox ") + paths[first];
        watch.time_limit_seconds = int(std::min<qsizetype>(count * seconds_per_file, 600));
        watch.deadline.setRemainingTime(qint64{watch.time_limit_seconds} * 1000);
        std::optional<ChildExit> exit;
        std::optional<Failure> ended; // the time limit, met inside some file
        try {
            exit = process.supervise(watch);
        } catch (const Failure& failure) {
            ended = failure;
        }
        const QByteArray& output = process.error_output();

        // The part after each marker is its file's; a failed file ends the run.
        for (qsizetype i = first; i < first + count; ++i) {
            const QByteArray begin = "\n" + marker(i) + "\n";
            const QByteArray end = "\n" + marker(i + 1) + "\n";
            const qsizetype from = output.indexOf(begin);
            if (from < 0)
                break;
            const qsizetype to = output.indexOf(end, from);
            EpsInterpretation result = interpretation_of(
                output.mid(from + begin.size(), to < 0 ? -1 : to - from - begin.size()));
            if (to < 0 && result.error.isEmpty()) {
                const std::optional<Failure> failure =
                    ended ? ended : exit_failure(watch.command_text, *exit, limits.memory_cap);
                result.error = failure ? failure->text()
                                       : QStringLiteral("the interpreter ended inside the file");
            }
            results.append(result);
            if (to < 0)
                break; // the next run starts after this file
        }
        if (results.size() == first) {
            // Not even the first file's marker: the interpreter itself failed.
            if (ended)
                throw *ended;
            if (const std::optional<Failure> failure = exit_failure(watch.command_text, *exit))
                throw *failure;
            throw Failure(QStringLiteral("Ghostscript gave no result for ") + paths[first],
                          FailureKind::Output);
        }
    }
    return results;
}

} // namespace quorvane
