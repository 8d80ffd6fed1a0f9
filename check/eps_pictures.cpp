#include "check/eps_pictures.h"

#include "base/child_process.h"
#include "base/file_io.h"
#include "base/native_path.h"
#include "writers/inkscape_drawing.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace quorvane {

namespace {

constexpr int files_per_run = 32;
constexpr int seconds_per_file = 60;
constexpr double points_per_inch = 72;
// Drawn at this many times the size and brought down: Ghostscript's own
// anti-aliasing widens hairlines and edges far beyond cairo's coverage, which
// the reference and the delivered PNGs have.
constexpr int supersampling = 4;

// The resolution that gives the file's page longer_side pixels on its longer side.
double resolution_for(const QString& path, int longer_side) {
    const std::optional<EpsBox> box = eps_bounding_box(path);
    const double longer =
        box ? std::max(box->right - box->left, box->top - box->bottom) : points_per_inch;
    return longer > 0 ? points_per_inch * longer_side / longer : points_per_inch;
}

// Ghostscript's first "Error: ..." line, if it wrote one.
QString error_line(const QByteArray& output) {
    static const QRegularExpression error(QStringLiteral("^Error: (.*)$"),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch found = error.match(path_from_native(output));
    return found.hasMatch() ? found.captured(1).trimmed() : QString();
}

} // namespace

QList<EpsPicture> draw_eps_files(const QString& ghostscript, const QStringList& paths,
                                 int longer_side, const ChildLimits& limits,
                                 const StopCheck& stop) {
    QList<EpsPicture> results;
    QTemporaryDir folder;
    if (!folder.isValid())
        throw Failure(QStringLiteral("Cannot create a temporary folder: ") + folder.errorString(),
                      FailureKind::Output);
    const QString pictures = folder.path() + QLatin1Char('/');
    while (results.size() < paths.size()) {
        const qsizetype first = results.size();
        const qsizetype count = std::min<qsizetype>(files_per_run, paths.size() - first);
        // -dSAFER: a delivered file may not open, delete or run anything; it
        // may write only where its pictures go. Each file sets its own
        // resolution and picture: -dEPSCrop gives each its own page.
        QList<QByteArray> arguments{native_path(ghostscript),
                                    "-q",
                                    "-dSAFER",
                                    "-dBATCH",
                                    "-dNOPAUSE",
                                    "-dEPSCrop",
                                    "-sDEVICE=png16m",
                                    "-dDownScaleFactor=" + QByteArray::number(supersampling),
                                    "--permit-file-write=" + native_path(pictures),
                                    "-sOutputFile=" +
                                        native_path(pictures + QStringLiteral("none.png")),
                                    "-sstdout=%stderr"};
        QStringList outputs;
        for (qsizetype i = first; i < first + count; ++i) {
            // Ghostscript takes its arguments for UTF-8 and cannot open a name
            // that is not: it reads each file through a link of a plain name.
            const QString link = pictures + QString::number(i) + QStringLiteral(".eps");
            if (::symlink(native_path(paths[i]).constData(), native_path(link).constData()) != 0 &&
                errno != EEXIST)
                throw Failure(QStringLiteral("Cannot link to ") + paths[i] + QStringLiteral(": ") +
                                  system_reason(errno),
                              FailureKind::Output);
            outputs.append(pictures + QString::number(i) + QStringLiteral(".png"));
            const QByteArray resolution =
                QByteArray::number(resolution_for(paths[i], longer_side) * supersampling, 'f', 4);
            arguments << "-c"
                      << "<< /HWResolution [" + resolution + ' ' + resolution + "] /OutputFile <" +
                             native_path(outputs.last()).toHex() + "> >> setpagedevice"
                      << "-f" << native_path(link);
        }
        ChildProcess process;
        if (const int error = process.start(arguments, limits.memory_cap, ChildErrors::Captured))
            throw start_failure(ghostscript, error);
        ChildWatch watch;
        watch.stop = stop;
        watch.command_text = ghostscript + QStringLiteral(" -sDEVICE=png16m ") + paths[first];
        watch.time_limit_seconds = int(std::min<qsizetype>(count * seconds_per_file, 600));
        watch.deadline.setRemainingTime(qint64{watch.time_limit_seconds} * 1000);
        std::optional<ChildExit> exit;
        std::optional<Failure> ended; // the time limit, met inside some file
        try {
            exit = process.supervise(watch);
        } catch (const Failure& failure) {
            ended = failure;
        }
        // Files are drawn in order: the first without its picture is where
        // the run failed, and the next run starts after it.
        for (qsizetype i = 0; i < count; ++i) {
            EpsPicture result;
            if (QFile::exists(outputs[i]))
                result.picture = QImage(outputs[i]);
            if (result.picture.isNull()) {
                result.error = error_line(process.error_output());
                if (result.error.isEmpty() && ended)
                    result.error = ended->text();
                if (result.error.isEmpty() && exit) {
                    if (const std::optional<Failure> failure =
                            exit_failure(watch.command_text, *exit, limits.memory_cap))
                        result.error = failure->text();
                }
                if (result.error.isEmpty())
                    result.error = QStringLiteral("Ghostscript drew no page");
                results.append(result);
                break;
            }
            results.append(result);
        }
    }
    return results;
}

} // namespace quorvane
