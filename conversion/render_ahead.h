#pragma once

#include "base/failure.h"
#include "base/memory_budget.h"
#include "writers/output_recipe.h"
#include "writers/svg_renderer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

// Renders a run's outputs on every core: each source's PNG, JPEG and EPS are
// made once, with the source's metadata in them, by render lanes (a thread
// and a render child each) into files of the temporary folder, in the run's
// order and up to a few files ahead of the file the run has reached. Nothing
// made ahead is shown or lands anywhere until the run's writers take it at
// their own steps; destroyed, it stops its lanes, kills their children and
// removes what they made. The rules of who makes what, and when, are those of
// RenderJobs; this class carries them out. Owned by the worker thread.
class RenderAhead {
  public:
    struct Settings {
        SizeRequest request;
        int lanes = 1;
        // Each lane's child.
        ChildLimits lane_limits;
        // The render helper; empty for the one find_render_helper() finds.
        QString render_helper;
        // The metadata a source's outputs carry, asked from the lanes' threads
        // (so it must be safe to call from several at once); empty: what the
        // SVG itself holds.
        std::function<ArtworkMetadata(const QString& svg_file)> metadata_of;
    };

    // Renders kinds, in that order, of each of svg_files.
    RenderAhead(QStringList svg_files, QList<MadeKind> kinds, Settings settings);
    ~RenderAhead();
    RenderAhead(const RenderAhead&) = delete;
    RenderAhead& operator=(const RenderAhead&) = delete;

    // The run is at this file: the lanes may work up to `lanes` files past
    // it, and what was made for the files before it is removed.
    void reach(qsizetype file_index);

    // What the writer at a file gets for a kind, once the lanes are done with it.
    struct Outcome {
        std::optional<QString> made_path; // valid until the run moves past the file
        std::optional<Failure> failure;   // the file's failure, met at every step
        // Neither: the caller makes it itself, while paused, and keeps or
        // fails it here; spent is what a lane's child already spent on it,
        // which the caller's render counts against its time limit.
        std::chrono::milliseconds spent{0};
    };
    // Throws StopRequested when stop turns true while it waits.
    Outcome wait_for(qsizetype file_index, MadeKind kind, const StopCheck& stop);

    // Keeps a copy of made_path as kind of the file, made by the caller, for
    // the file's later platforms.
    void keep(qsizetype file_index, MadeKind kind, const QString& made_path);
    // Remembers the caller's failure to make kind of the file for the file's
    // later platforms.
    void fail(qsizetype file_index, MadeKind kind, const Failure& failure);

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
