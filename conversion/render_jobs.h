#pragma once

#include "base/failure.h"

#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace quorvane {

// The jobs of a run's render lanes and their rules: which job a lane starts
// next, what a writer gets when it asks for a file's output, what a pause
// and a stop do. It runs no process and touches no file; the lanes and the
// writers carry out what it decides, under one lock that is not its own.
//
// A job is one output kind of one source file. Each is rendered by one child
// at a time, and a render that fails for a reason a second child would meet
// again is not started again: its failure is the file's, met at every step.
// Its states:
//
//   event                  from            to              decided by / notes
//   ---------------------  --------------  --------------  ---------------------------------
//   next_for_lane: Start   Waiting         Making          a lane; only unpaused, not stopping,
//                                                          file <= reached + lookahead
//   made                   Making          Made            the lane keeps the file
//                                          Gone            file already passed: the lane
//                                                          removes what it made
//   failed (out of memory  Making          LeftToWriter    the writer makes it again alone, with
//     or output)                                           its larger share, into its own file,
//                                                          in what the lane left of the time limit
//   failed (undrawn)       Making          LeftToWriter    the writer has Inkscape draw it
//   failed (time limit,    Making          Failed          met at every step of the file; never
//     crash, exit, refused,                                started again: another child would
//     could not start)                                     spend the same time, crash the same way
//   interrupted            Making          Waiting         a pause ended it: taken again after
//                                          Gone            a stop ended it
//   keep                   not Making      Made            the writer made it itself; refused
//                                                          (nothing kept) for a passed file
//   fail                   not Making      Failed          the writer's own failure
//   reach(file)            Made, Failed    Gone            every job of the files before file:
//                                                          their made files are removed
//
// What a writer gets for a job (answer):
//   Made -> Take, Failed -> Fail, Making -> Wait,
//   Waiting -> Wait while the file is reached and no pause or stop holds, else MakeHere,
//   LeftToWriter -> MakeHere with the time the lane spent on it,
//   Gone -> MakeHere.
//
// A lane asks next_for_lane what to do: Quit once stopping; EndChild when a
// pause holds and it still has a child; Start with a job when one may start;
// otherwise Wait (for a change). A pause ends the lanes' work at once (their
// stop check turns true): pause() holds while the writer makes a job itself,
// and lanes_idle() tells when no lane makes a job or holds a child.
class RenderJobs {
  public:
    using JobId = std::size_t;

    enum class State { Waiting, Making, Made, LeftToWriter, Failed, Gone };

    enum class LaneAction { Start, EndChild, Wait, Quit };
    struct LaneStep {
        LaneAction action = LaneAction::Wait;
        JobId job = 0; // with Start
    };

    enum class AnswerKind { Take, Fail, Wait, MakeHere };
    struct Answer {
        AnswerKind kind = AnswerKind::MakeHere;
        const Failure* failure = nullptr; // with Fail; valid until the table changes
        // With MakeHere: what a lane's child already spent on the render. The
        // time limit is the render's, however many children it takes.
        std::chrono::milliseconds spent{0};
    };

    // files sources with kinds jobs each, in the run's order; lanes may start
    // jobs up to lookahead files past the file the run has reached.
    RenderJobs(qsizetype files, int kinds, int lookahead);

    JobId job_of(qsizetype file, int kind) const;
    qsizetype file_of(JobId job) const;
    int kind_of(JobId job) const;
    State state(JobId job) const;

    // The lanes.
    LaneStep next_for_lane(bool holds_child);
    // Whether the job made by a lane is to be kept (false: remove it).
    bool made(JobId job);
    // What a lane could not make, after spending spent on it: over its share
    // of memory, its own temporary unwritable, or beyond what the renderer
    // draws whole, is left to the writer; any other failure is the file's.
    void failed(JobId job, const Failure& failure,
                std::chrono::milliseconds spent = std::chrono::milliseconds{0});
    void interrupted(JobId job);
    // What a lane's render polls: true while a pause or a stop holds.
    bool lanes_must_stop() const { return stopping_ || pauses_ > 0; }

    // The writers, at the file the run has reached.
    Answer answer(qsizetype file, int kind) const;
    // Whether the writer's own made file is to be kept for later steps.
    bool keep(qsizetype file, int kind);
    void fail(qsizetype file, int kind, const Failure& failure);
    // The run is at file: returns the made jobs of the files before it, whose
    // files are to be removed.
    std::vector<JobId> reach(qsizetype file);

    void pause();
    void resume();
    bool lanes_idle() const { return making_ == 0 && children_ == 0; }

    // No job starts any more; what lanes make is ended.
    void stop();
    bool stopping() const { return stopping_; }

  private:
    struct Job {
        State state = State::Waiting;
        std::optional<Failure> failure;
        std::chrono::milliseconds spent{0}; // by the lane that left it to the writer
    };
    Job& _job(JobId job) { return jobs_.at(job); }
    const Job& _job(JobId job) const { return jobs_.at(job); }
    bool _passed(JobId job) const { return file_of(job) < reached_; }

    int kinds_;
    int lookahead_;
    std::vector<Job> jobs_;  // each file's kinds, in the run's order
    JobId next_waiting_ = 0; // no job before it waits
    JobId first_kept_ = 0;   // the jobs before it belong to files passed
    qsizetype reached_ = -1;
    int pauses_ = 0;
    int making_ = 0;   // jobs lanes are making now
    int children_ = 0; // lanes holding a render child
    bool stopping_ = false;
};

} // namespace quorvane
