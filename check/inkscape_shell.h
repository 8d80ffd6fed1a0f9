#pragma once

#include "base/failure.h"
#include "base/memory_budget.h"

#include <QString>

#include <memory>

namespace quorvane {

// Inkscape kept running in its shell mode, drawing one source after another:
// starting Inkscape costs about 0.4 s, a small document in a running shell
// about 20 ms (bench/RESULTS.md). Each request gets the time limit of limits,
// the child its memory cap. A child that dies or is ended fails that request
// only: the next one starts a new child. Lives on the thread that made it.
class InkscapeShell {
  public:
    InkscapeShell(QString inkscape, ChildLimits limits);
    ~InkscapeShell();
    InkscapeShell(const InkscapeShell&) = delete;
    InkscapeShell& operator=(const InkscapeShell&) = delete;

    // Draws the page of svg_path (absolute) into png_path (absolute, a plain
    // name Inkscape may write) at width x height pixels, height 0 keeping the
    // page's proportions, unpainted areas transparent. Returns an empty text
    // when Inkscape said it was done, else why not; whether it wrote the file
    // is the caller's to see. Throws StopRequested when stop turns true.
    QString export_png(const QString& svg_path, const QString& png_path, int width, int height,
                       const StopCheck& stop);

  private:
    struct Running;
    QString inkscape_;
    ChildLimits limits_;
    std::unique_ptr<Running> running_;
};

// Whether Inkscape's shell can be given this path in a request: its actions
// are parted by ';' and its lines by line ends, and it reads them as UTF-8.
bool shell_can_name(const QString& path);

} // namespace quorvane
