#pragma once

// Delivered EPS files drawn small by Ghostscript, to be compared with their
// source's drawing: what a viewer of the EPS sees, on white.

#include "base/failure.h"
#include "base/memory_budget.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

namespace quorvane {

struct EpsPicture {
    QImage picture; // RGB on white; null when the file was not drawn
    QString error;  // why not, when Ghostscript said or ended
};

// Draws each file (absolute paths) at about longer_side pixels on the longer
// side of its %%BoundingBox, many files to one Ghostscript run: a file that
// fails ends its run, and the next run starts after it. The results are in
// the order of paths. A run that cannot start throws Failure; a stop throws
// StopRequested.
QList<EpsPicture> draw_eps_files(const QString& ghostscript, const QStringList& paths,
                                 int longer_side, const ChildLimits& limits, const StopCheck& stop);

} // namespace quorvane
