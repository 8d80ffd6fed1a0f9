#pragma once

// Delivered EPS files run through an independent PostScript interpreter
// (Ghostscript's bbox device), where one is installed: a file it cannot run
// to its end is broken whatever its comments say, and the marks it makes are
// the artwork's own bounding box, which the %%BoundingBox (the page) is not.

#include "base/failure.h"
#include "base/memory_budget.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane {

struct EpsInterpretation {
    QString error;             // the interpreter's words when the file fails, else empty
    std::optional<QRectF> ink; // the marks' box in points; none when nothing is drawn
};

// Ghostscript's path on the PATH, or an empty string.
QString find_ghostscript();

// Runs each file (absolute paths) through gs, many files to one run: a file
// that fails ends its run, and the next run starts after it. The results are
// in the order of paths. A run that cannot start or ends otherwise throws
// Failure; a stop throws StopRequested.
QList<EpsInterpretation> interpret_eps_files(const QString& ghostscript, const QStringList& paths,
                                             const ChildLimits& limits, const StopCheck& stop);

} // namespace quorvane
