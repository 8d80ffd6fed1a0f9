#pragma once

#include "base/memory_budget.h"
#include "base/owned_path.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace quorvane {

class InkscapeExport;

// Inkscape's crops started ahead: while one file's writers run, the next
// file's crops already run in Inkscape, so that its fixed start-up cost
// overlaps the other work. A crop is taken by its own step when everything
// still matches; otherwise, and when the run ends however it ends, it is
// discarded: child ended, temporary removed. Lives on the worker thread.
class CropAhead {
  public:
    CropAhead();
    ~CropAhead();
    CropAhead(const CropAhead&) = delete;
    CropAhead& operator=(const CropAhead&) = delete;

    // Starts the crop of svg_file into output. A source the screening refuses,
    // or a crop that cannot start, is left to its step, which meets and reports
    // the same again.
    void start(const QString& inkscape, const QStringList& options, const OwnedPath& output,
               const QString& svg_file, const ChildLimits& limits);

    // The crop started for exactly these, or none.
    std::unique_ptr<InkscapeExport> take(const QString& inkscape, const QStringList& options,
                                         const QString& output, const QString& svg_file);

    // Discards the crops of one source.
    void discard(const QString& svg_file);

  private:
    std::vector<std::unique_ptr<InkscapeExport>> started_;
};

} // namespace quorvane
