#include "conversion/render_ahead.h"

#include "base/file_io.h"
#include "conversion/render_jobs.h"
#include "writers/artwork_metadata.h"
#include "writers/render_process.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {

namespace {

// How often a writer waiting for the lanes looks at the stop request.
constexpr std::chrono::milliseconds stop_poll_interval{50};

} // namespace

struct RenderAhead::State {
    QStringList svg_files;
    QList<MadeKind> kinds;
    Settings settings;

    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    RenderJobs jobs;
    std::vector<std::unique_ptr<TemporaryFile>> made; // by job: what a Made job holds
    std::map<qsizetype, std::shared_ptr<const ArtworkMetadata>> metadata;
    std::vector<std::thread> lanes;

    State(QStringList files, QList<MadeKind> made_kinds, Settings run_settings)
        : svg_files(std::move(files)), kinds(std::move(made_kinds)),
          settings(std::move(run_settings)),
          jobs(svg_files.size(), int(kinds.size()), settings.lanes),
          made(static_cast<std::size_t>(svg_files.size() * kinds.size())) {}

    // The writers ask only for the kinds their run renders.
    int kind_index(MadeKind kind) const {
        const qsizetype index = kinds.indexOf(kind);
        Q_ASSERT(index >= 0);
        return int(index);
    }

    // Ends the lanes started so far.
    void end_lanes() {
        {
            const std::lock_guard lock(mutex);
            jobs.stop();
        }
        changed.notify_all();
        for (std::thread& lane : lanes)
            lane.join();
        lanes.clear();
    }

    // What the artist wrote into the file, read by the first lane that needs it.
    std::shared_ptr<const ArtworkMetadata> metadata_of(qsizetype file_index) {
        {
            const std::lock_guard lock(mutex);
            const auto known = metadata.find(file_index);
            if (known != metadata.end())
                return known->second;
        }
        auto read = std::make_shared<ArtworkMetadata>();
        try {
            const QString& svg_file = svg_files.at(file_index);
            *read = settings.metadata_of ? settings.metadata_of(svg_file)
                                         : read_artwork_metadata(read_source_file(svg_file));
        } catch (const Failure&) {
            // The writers meet an unreadable source themselves.
        }
        const std::lock_guard lock(mutex);
        return metadata.try_emplace(file_index, std::move(read)).first->second;
    }
};

RenderAhead::RenderAhead(QStringList svg_files, QList<MadeKind> kinds, Settings settings)
    : state_(std::make_unique<State>(std::move(svg_files), std::move(kinds), std::move(settings))) {
    try {
        for (int lane = 0; lane < std::max(state_->settings.lanes, 1); ++lane)
            state_->lanes.emplace_back([this] { run_lane(); });
    } catch (...) {
        state_->end_lanes(); // a thread the system refused: none of them may outlive the state
        throw;
    }
}

RenderAhead::~RenderAhead() {
    state_->end_lanes();
}

void RenderAhead::reach(qsizetype file_index) {
    State& s = *state_;
    std::vector<std::unique_ptr<TemporaryFile>> passed;
    {
        const std::lock_guard lock(s.mutex);
        for (const RenderJobs::JobId job : s.jobs.reach(file_index))
            passed.push_back(std::move(s.made[job]));
        s.metadata.erase(s.metadata.begin(), s.metadata.lower_bound(file_index));
    }
    s.changed.notify_all();
}

RenderAhead::Outcome RenderAhead::wait_for(qsizetype file_index, MadeKind kind,
                                           const StopCheck& stop) {
    State& s = *state_;
    const int kind_index = s.kind_index(kind);
    std::unique_lock lock(s.mutex);
    for (;;) {
        const RenderJobs::Answer answer = s.jobs.answer(file_index, kind_index);
        switch (answer.kind) {
        case RenderJobs::AnswerKind::Take:
            return {s.made[s.jobs.job_of(file_index, kind_index)]->path(), {}};
        case RenderJobs::AnswerKind::Fail:
            return {{}, *answer.failure};
        case RenderJobs::AnswerKind::MakeHere:
            return {{}, {}, answer.spent};
        case RenderJobs::AnswerKind::Wait:
            break;
        }
        if (stop_wanted(stop))
            throw StopRequested{};
        s.changed.wait_for(lock, stop_poll_interval);
    }
}

void RenderAhead::keep(qsizetype file_index, MadeKind kind, const QString& made_path) {
    State& s = *state_;
    const int kind_index = s.kind_index(kind);
    std::unique_ptr<TemporaryFile> kept;
    try {
        kept = std::make_unique<TemporaryFile>(made_kind_extension(kind));
        copy_file_contents(made_path, kept->path());
    } catch (const Failure&) {
        return; // a saving, never a condition: the next platform makes it again
    }
    const std::lock_guard lock(s.mutex);
    if (s.jobs.keep(file_index, kind_index))
        s.made[s.jobs.job_of(file_index, kind_index)] = std::move(kept);
}

void RenderAhead::fail(qsizetype file_index, MadeKind kind, const Failure& failure) {
    State& s = *state_;
    const int kind_index = s.kind_index(kind);
    const std::lock_guard lock(s.mutex);
    s.jobs.fail(file_index, kind_index, failure);
}

void RenderAhead::run_lane() {
    State& s = *state_;
    // A pause takes the memory back at once: what a lane renders then is
    // ended, and made again after the pause.
    const StopCheck stop = [&s] {
        const std::lock_guard lock(s.mutex);
        return s.jobs.lanes_must_stop();
    };
    // Created on this thread: a render child dies with the thread that started it.
    std::unique_ptr<RenderChild> child;
    std::unique_lock lock(s.mutex);
    for (;;) {
        const RenderJobs::LaneStep step = s.jobs.next_for_lane(child != nullptr);
        switch (step.action) {
        case RenderJobs::LaneAction::Quit:
            s.changed.notify_all();
            return;
        case RenderJobs::LaneAction::Wait:
            s.changed.wait(lock);
            continue;
        case RenderJobs::LaneAction::EndChild:
            lock.unlock();
            child.reset();
            lock.lock();
            s.changed.notify_all();
            continue;
        case RenderJobs::LaneAction::Start:
            break;
        }
        const RenderJobs::JobId job = step.job;
        const qsizetype file_index = s.jobs.file_of(job);
        const MadeKind kind = s.kinds.at(s.jobs.kind_of(job));
        const QString svg_file = s.svg_files.at(file_index);
        lock.unlock();

        std::unique_ptr<TemporaryFile> made;
        std::optional<Failure> failure;
        bool interrupted = false;
        // When the render began: a writer making it again counts what it took.
        auto started = std::chrono::steady_clock::now();
        try {
            if (!child)
                child =
                    std::make_unique<RenderChild>(s.settings.lane_limits, s.settings.render_helper);
            made = std::make_unique<TemporaryFile>(made_kind_extension(kind));
            const std::shared_ptr<const ArtworkMetadata> metadata = s.metadata_of(file_index);
            started = std::chrono::steady_clock::now();
            make_output_file(kind, *child, svg_file, made->path(), s.settings.request, *metadata,
                             stop);
        } catch (const StopRequested&) {
            interrupted = true;
        } catch (const Failure& made_failure) {
            failure = made_failure;
        } catch (const std::bad_alloc&) {
            failure = Failure(QStringLiteral("out of memory"), FailureKind::OutOfMemory);
        }

        lock.lock();
        if (interrupted)
            s.jobs.interrupted(job);
        else if (failure)
            s.jobs.failed(job, *failure,
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - started));
        else if (s.jobs.made(job))
            s.made[job] = std::move(made);
        s.changed.notify_all();
        if (made) {
            // Not kept: removed outside the lock.
            lock.unlock();
            made.reset();
            lock.lock();
        }
    }
}

RenderAhead::Pause::Pause(RenderAhead& ahead, const StopCheck& stop) : ahead_(ahead) {
    State& s = *ahead_.state_;
    std::unique_lock lock(s.mutex);
    s.jobs.pause();
    s.changed.notify_all();
    while (!s.jobs.lanes_idle()) {
        if (stop_wanted(stop)) {
            s.jobs.resume();
            s.changed.notify_all();
            throw StopRequested{};
        }
        s.changed.wait_for(lock, stop_poll_interval);
    }
}

RenderAhead::Pause::~Pause() {
    State& s = *ahead_.state_;
    {
        const std::lock_guard lock(s.mutex);
        s.jobs.resume();
    }
    s.changed.notify_all();
}

} // namespace quorvane
