#include "conversion/render_jobs.h"

#include <algorithm>

namespace quorvane {

RenderJobs::RenderJobs(qsizetype files, int kinds, int lookahead)
    : kinds_(std::max(kinds, 1)), lookahead_(std::max(lookahead, 1)),
      jobs_(static_cast<std::size_t>(std::max<qsizetype>(files, 0) * kinds)) {}

RenderJobs::JobId RenderJobs::job_of(qsizetype file, int kind) const {
    return static_cast<JobId>(file * kinds_ + kind);
}

qsizetype RenderJobs::file_of(JobId job) const {
    return static_cast<qsizetype>(job / static_cast<JobId>(kinds_));
}

int RenderJobs::kind_of(JobId job) const {
    return static_cast<int>(job % static_cast<JobId>(kinds_));
}

RenderJobs::State RenderJobs::state(JobId job) const {
    return _job(job).state;
}

RenderJobs::LaneStep RenderJobs::next_for_lane(bool holds_child) {
    if (stopping_) {
        if (holds_child)
            --children_;
        return {LaneAction::Quit};
    }
    if (pauses_ > 0) {
        if (!holds_child)
            return {LaneAction::Wait};
        --children_;
        return {LaneAction::EndChild};
    }
    while (next_waiting_ < jobs_.size() && jobs_[next_waiting_].state != State::Waiting)
        ++next_waiting_;
    if (next_waiting_ >= jobs_.size() || file_of(next_waiting_) > reached_ + lookahead_)
        return {LaneAction::Wait};
    const JobId job = next_waiting_++;
    jobs_[job].state = State::Making;
    ++making_;
    if (!holds_child)
        ++children_;
    return {LaneAction::Start, job};
}

bool RenderJobs::made(JobId job) {
    --making_;
    Job& entry = _job(job);
    entry.state = _passed(job) ? State::Gone : State::Made;
    return entry.state == State::Made;
}

void RenderJobs::failed(JobId job, const Failure& failure, std::chrono::milliseconds spent) {
    --making_;
    Job& entry = _job(job);
    if (failure.kind() == FailureKind::OutOfMemory || failure.kind() == FailureKind::Output ||
        failure.kind() == FailureKind::Undrawn) {
        // A lane's child has a smaller share than the writer's own, and
        // writes into a temporary folder the writer does not use; what the
        // renderer cannot draw whole the writer has drawn by Inkscape.
        entry.state = State::LeftToWriter;
        entry.spent = spent;
        return;
    }
    // A crash is the file's too: the renderer's fault comes back in any
    // child, and a child the cap ended in an allocation fails as out of memory.
    entry.state = State::Failed;
    entry.failure = failure;
}

void RenderJobs::interrupted(JobId job) {
    --making_;
    if (stopping_) {
        _job(job).state = State::Gone;
        return;
    }
    _job(job).state = State::Waiting;
    next_waiting_ = std::min(next_waiting_, job);
}

RenderJobs::Answer RenderJobs::answer(qsizetype file, int kind) const {
    const Job& entry = _job(job_of(file, kind));
    switch (entry.state) {
    case State::Made:
        return {AnswerKind::Take};
    case State::Failed:
        return {AnswerKind::Fail, &*entry.failure};
    case State::Making:
        return {AnswerKind::Wait};
    case State::Waiting:
        // A paused or stopping lane would never start it, nor one kept
        // back by the lookahead.
        if (file <= reached_ && pauses_ == 0 && !stopping_)
            return {AnswerKind::Wait};
        return {AnswerKind::MakeHere};
    case State::LeftToWriter:
        return {AnswerKind::MakeHere, nullptr, entry.spent};
    case State::Gone:
        break;
    }
    return {AnswerKind::MakeHere};
}

bool RenderJobs::keep(qsizetype file, int kind) {
    const JobId job = job_of(file, kind);
    Job& entry = _job(job);
    if (entry.state == State::Making || _passed(job))
        return false;
    entry.state = State::Made;
    entry.failure.reset();
    entry.spent = {};
    return true;
}

void RenderJobs::fail(qsizetype file, int kind, const Failure& failure) {
    Job& entry = _job(job_of(file, kind));
    if (entry.state == State::Making)
        return;
    entry.state = State::Failed;
    entry.failure = failure;
    entry.spent = {};
}

std::vector<RenderJobs::JobId> RenderJobs::reach(qsizetype file) {
    reached_ = file;
    std::vector<JobId> passed;
    for (; first_kept_ < jobs_.size() && file_of(first_kept_) < file; ++first_kept_) {
        Job& entry = jobs_[first_kept_];
        if (entry.state == State::Made)
            passed.push_back(first_kept_);
        if (entry.state == State::Made || entry.state == State::Failed)
            entry.state = State::Gone;
        entry.failure.reset();
        entry.spent = {};
    }
    return passed;
}

void RenderJobs::pause() {
    ++pauses_;
}

void RenderJobs::resume() {
    --pauses_;
}

void RenderJobs::stop() {
    stopping_ = true;
}

} // namespace quorvane
