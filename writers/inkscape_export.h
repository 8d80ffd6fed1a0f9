#pragma once

#include "base/failure.h"
#include "writers/inkscape.h"

#include "base/owned_path.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

class AtomicOutput;
class SourceLink;

// One Inkscape export: Inkscape writes to a fresh temporary sibling of the
// output, which replaces the output only when Inkscape succeeded and left a
// file that holds what was asked for. Started on construction, so that it can
// be started ahead of the moment its result is needed; ended (child killed,
// temporary removed) when destroyed unfinished. Lives on the thread that made it.
class InkscapeExport {
  public:
    // Command: inkscape, options, "-o", the temporary, svg_file, run under
    // limits (a child past its time limit is ended, as a failure). Throws
    // Failure when the temporary cannot be made or the child cannot be started
    // for a reason other than a missing program.
    InkscapeExport(QString inkscape, QStringList options, OwnedPath output, QString svg_file,
                   const ChildLimits& limits = {});
    ~InkscapeExport();
    InkscapeExport(const InkscapeExport&) = delete;
    InkscapeExport& operator=(const InkscapeExport&) = delete;

    bool is_for(const QString& inkscape, const QStringList& options, const QString& output,
                const QString& svg_file) const;
    const QString& svg_file() const { return svg_file_; }

    // Waits for Inkscape (StopRequested when stop turns true meanwhile),
    // checks its output and commits it. A success, or a failure of the
    // not-found or non-zero kind; an output that is missing, empty or not what
    // was asked for counts as non-zero. An EPS gets the output date as its
    // %%CreationDate; an SVG read through a source link names the source.
    // prepare, when given, may complete the checked output (it gets its path)
    // before it is committed; Failure from either passes up.
    InkscapeResult finish(const StopCheck& stop,
                          const std::function<void(const QString&)>& prepare = {});

  private:
    // The path Inkscape is given for the source.
    const QString& source() const;

    QString inkscape_;
    QStringList options_;
    OwnedPath output_;
    QString svg_file_;
    // Inkscape opens no file whose name is not UTF-8: such a source reaches it
    // through a link beside it (so relative references resolve as before).
    std::unique_ptr<SourceLink> source_link_; // declared before the child: outlives it
    std::unique_ptr<AtomicOutput> temporary_;
    InkscapeChild child_;
    std::optional<InkscapeResult> not_started_;
};

} // namespace quorvane
