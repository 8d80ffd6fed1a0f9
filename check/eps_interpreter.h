#pragma once

// Delivered EPS files run through an independent PostScript interpreter
// (Ghostscript), where one is installed: a file it cannot run to its end is
// broken whatever its comments say, and the marks it leaves on its page are
// the artwork's own bounding box, which the %%BoundingBox (the page) is not.
//
// The reading is the check's own, not the file's: each file runs inside a
// procedure it cannot read, on a grey raster page cropped to its box; after
// the file ends, that procedure scans the page's pixels and writes what it
// found, under a random tag made for that file, to a results file the file
// cannot name. Whatever the file prints, on any stream, is never read, and a
// file that changes the page it is drawn on, ends its page itself or leaves
// the interpreter changed for the next file is caught.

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
    std::optional<QRectF> ink; // the marks' box in points, in the file's own
                               // coordinates; none when nothing is drawn
};

// Ghostscript's path on the PATH, or an empty string.
QString find_ghostscript();

// Runs each file (absolute paths) through gs, many files to one run: a file
// that fails, or leaves the interpreter changed, ends its run, and the next
// run starts after it. The results are in the order of paths. A run that
// cannot start or ends otherwise throws Failure; a stop throws StopRequested.
QList<EpsInterpretation> interpret_eps_files(const QString& ghostscript, const QStringList& paths,
                                             const ChildLimits& limits, const StopCheck& stop);

} // namespace quorvane
