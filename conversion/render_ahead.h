#pragma once

#include "writers/failure.h"
#include "writers/memory_budget.h"
#include "writers/svg_renderer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvane {

// The outputs of a source that its recipes render: the transparent PNG, the
// JPEG on white (through its temporary PNG) and the EPS.
enum class MadeKind { Png, Jpeg, Eps };

// The file extension of a made kind: ".png", ".jpg", ".eps".
const char* made_kind_extension(MadeKind kind);

// Renders a run's outputs on every core: each source's PNG, JPEG and EPS are
// made once, with the source's metadata in them, by render lanes (a thread
// and a render child each) into files of the temporary folder, in the run's
// order and up to a few files ahead of the file the run has reached. Nothing
// made ahead is shown or lands anywhere until the run's writers take it at
// their own steps; destroyed, it stops its lanes, kills their children and
// removes what they made. Owned by the worker thread.
class RenderAhead {
  public:
    struct Settings {
        SizeRequest request;
        int lanes = 1;
        // Each lane's child.
        ChildLimits lane_limits;
    };

    // Renders kinds, in that order, of each of svg_files.
    RenderAhead(QStringList svg_files, QList<MadeKind> kinds, Settings settings);
    ~RenderAhead();
    RenderAhead(const RenderAhead&) = delete;
    RenderAhead& operator=(const RenderAhead&) = delete;

    // The run is at this file: the lanes may work up to `lanes` files past
    // it, and what was made for the files before it is removed.
    void reach(qsizetype file_index);

    // Waits until kind of the file is made and returns the made file's path
    // (valid until the run moves past the file); throws StopRequested when
    // stop turns true. Nothing when it was not made here, a failure included:
    // the caller makes it itself, and meets the failure at its own step.
    std::optional<QString> wait_for(qsizetype file_index, MadeKind kind, const StopCheck& stop);

    // Keeps a copy of made_path as kind of the file, made by the caller, for
    // the file's later platforms.
    void keep(qsizetype file_index, MadeKind kind, const QString& made_path);

    // While one lives, the lanes start nothing, end what they render (to make
    // it again afterwards) and end their children: the memory of the run is
    // the caller's. Throws StopRequested when stop turns true while it waits
    // for the lanes.
    class Pause {
      public:
        Pause(RenderAhead& ahead, const StopCheck& stop);
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

      private:
        RenderAhead& ahead_;
    };

  private:
    struct State;
    void run_lane();
    std::unique_ptr<State> state_;
};

} // namespace quorvane
