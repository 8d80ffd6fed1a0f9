#include "conversion/render_ahead.h"

#include "writers/artwork_metadata.h"
#include "writers/file_io.h"
#include "writers/jpeg_on_white.h"
#include "writers/metadata_embedder.h"
#include "writers/render_process.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {

namespace {

// How often a writer waiting for a made file looks at the stop request.
constexpr std::chrono::milliseconds stop_poll_interval{50};

enum class JobStatus { Waiting, Making, Made, Failed, NotMade };

struct Job {
    qsizetype file_index = 0;
    MadeKind kind = MadeKind::Png;
    JobStatus status = JobStatus::Waiting;
    std::unique_ptr<TemporaryFile> made;
};

} // namespace

const char* made_kind_extension(MadeKind kind) {
    switch (kind) {
    case MadeKind::Png:
        return ".png";
    case MadeKind::Jpeg:
        return ".jpg";
    case MadeKind::Eps:
        return ".eps";
    }
    return "";
}

struct RenderAhead::State {
    QStringList svg_files;
    QList<MadeKind> kinds;
    Settings settings;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Job> jobs;          // each file's kinds, in the run's order
    std::size_t next_job = 0;       // the first job no lane has taken
    std::size_t first_kept_job = 0; // the jobs before it are of files passed
    qsizetype reached = -1;
    std::atomic<int> pauses = 0;
    int making = 0;          // jobs that lanes are making now
    int children_living = 0; // the lanes' render children
    std::atomic<bool> stopping = false;
    std::map<qsizetype, std::shared_ptr<const ArtworkMetadata>> metadata;
    std::vector<std::thread> lanes;

    bool may_start_next() {
        while (next_job < jobs.size() && jobs[next_job].status != JobStatus::Waiting)
            ++next_job;
        return pauses == 0 && next_job < jobs.size() &&
               jobs[next_job].file_index <= reached + settings.lanes;
    }

    // Ends the lanes started so far.
    void end_lanes() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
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
            *read = read_artwork_metadata(read_source_file(svg_files.at(file_index)));
        } catch (const Failure&) {
            // The writers meet an unreadable source themselves.
        }
        const std::lock_guard lock(mutex);
        return metadata.try_emplace(file_index, std::move(read)).first->second;
    }
};

RenderAhead::RenderAhead(QStringList svg_files, QList<MadeKind> kinds, Settings settings)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.svg_files = std::move(svg_files);
    s.kinds = std::move(kinds);
    s.settings = settings;
    s.jobs.reserve(static_cast<std::size_t>(s.svg_files.size() * s.kinds.size()));
    for (qsizetype file = 0; file < s.svg_files.size(); ++file) {
        for (const MadeKind kind : s.kinds) {
            Job& job = s.jobs.emplace_back();
            job.file_index = file;
            job.kind = kind;
        }
    }
    try {
        for (int lane = 0; lane < std::max(settings.lanes, 1); ++lane)
            s.lanes.emplace_back([this] { run_lane(); });
    } catch (...) {
        s.end_lanes(); // a thread the system refused: none of them may outlive the state
        throw;
    }
}

RenderAhead::~RenderAhead() {
    state_->end_lanes();
}

void RenderAhead::reach(qsizetype file_index) {
    State& s = *state_;
    {
        const std::lock_guard lock(s.mutex);
        s.reached = file_index;
        for (; s.first_kept_job < s.jobs.size(); ++s.first_kept_job) {
            Job& job = s.jobs[s.first_kept_job];
            if (job.file_index >= file_index)
                break;
            job.made.reset();
        }
        s.metadata.erase(s.metadata.begin(), s.metadata.lower_bound(file_index));
    }
    s.changed.notify_all();
}

std::optional<QString> RenderAhead::wait_for(qsizetype file_index, MadeKind kind,
                                             const StopCheck& stop) {
    State& s = *state_;
    const qsizetype kind_index = s.kinds.indexOf(kind);
    if (kind_index < 0 || file_index < 0 || file_index >= s.svg_files.size())
        return std::nullopt;
    std::unique_lock lock(s.mutex);
    Job& job = s.jobs[static_cast<std::size_t>(file_index * s.kinds.size() + kind_index)];
    for (;;) {
        switch (job.status) {
        case JobStatus::Made:
            if (!job.made)
                return std::nullopt;
            return job.made->path();
        case JobStatus::Failed:
        case JobStatus::NotMade:
            return std::nullopt;
        case JobStatus::Waiting:
            // Only the file the run has reached is waited for; a paused
            // lane would never start it.
            if (s.pauses > 0 || file_index > s.reached)
                return std::nullopt;
            break;
        case JobStatus::Making:
            break;
        }
        if (stop_wanted(stop))
            throw StopRequested{};
        s.changed.wait_for(lock, stop_poll_interval);
    }
}

void RenderAhead::keep(qsizetype file_index, MadeKind kind, const QString& made_path) {
    State& s = *state_;
    const qsizetype kind_index = s.kinds.indexOf(kind);
    if (kind_index < 0 || file_index < 0 || file_index >= s.svg_files.size())
        return;
    std::unique_ptr<TemporaryFile> kept;
    try {
        kept = std::make_unique<TemporaryFile>(made_kind_extension(kind));
        copy_file_contents(made_path, kept->path());
    } catch (const Failure&) {
        return; // a saving, never a condition: the next platform makes it again
    }
    const std::lock_guard lock(s.mutex);
    Job& job = s.jobs[static_cast<std::size_t>(file_index * s.kinds.size() + kind_index)];
    if (job.status == JobStatus::Making || file_index < s.reached)
        return;
    job.status = JobStatus::Made;
    job.made = std::move(kept);
}

void RenderAhead::run_lane() {
    State& s = *state_;
    // A pause takes the memory back at once: what a lane renders then is
    // ended, and made again after the pause.
    const StopCheck stop = [&s] { return s.stopping.load() || s.pauses.load() > 0; };
    // Created on this thread: a render child dies with the thread that started it.
    std::unique_ptr<RenderChild> child;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.stopping)
            return;
        if (!s.may_start_next()) {
            if (s.pauses > 0 && child) {
                lock.unlock();
                child.reset();
                lock.lock();
                --s.children_living;
                s.changed.notify_all();
                continue;
            }
            s.changed.wait(lock);
            continue;
        }
        const std::size_t job_index = s.next_job++;
        Job& job = s.jobs[job_index];
        job.status = JobStatus::Making;
        ++s.making;
        if (!child)
            ++s.children_living;
        const QString svg_file = s.svg_files.at(job.file_index);
        lock.unlock();

        std::unique_ptr<TemporaryFile> made;
        JobStatus status = JobStatus::Made;
        try {
            if (!child)
                child = std::make_unique<RenderChild>(s.settings.lane_limits);
            made = std::make_unique<TemporaryFile>(made_kind_extension(job.kind));
            const SizeRequest& request = s.settings.request;
            switch (job.kind) {
            case MadeKind::Png:
                child->render(RenderKind::Png, svg_file, made->path(), request, stop);
                break;
            case MadeKind::Jpeg: {
                // The first JPEG of a source goes through its temporary PNG.
                const TemporaryFile png(".png");
                child->render(RenderKind::TemporaryPng, svg_file, png.path(), request, stop);
                convert_png_to_jpeg_on_white(png.path(), made->path(), 95, stop);
                break;
            }
            case MadeKind::Eps:
                child->render(RenderKind::Eps, svg_file, made->path(), request, stop);
                break;
            }
            embed_metadata(made->path(), *s.metadata_of(job.file_index));
        } catch (const StopRequested&) {
            status = s.stopping ? JobStatus::NotMade : JobStatus::Waiting;
        } catch (...) {
            // Whatever went wrong is met again, and reported, by the writer
            // that makes the file itself at its step.
            status = JobStatus::Failed;
        }
        if (status != JobStatus::Made)
            made.reset();

        lock.lock();
        job.status = status;
        job.made = std::move(made);
        if (status == JobStatus::Waiting) // ended by a pause: taken again after it
            s.next_job = std::min(s.next_job, job_index);
        if (job.file_index < s.reached)
            job.made.reset();
        --s.making;
        s.changed.notify_all();
    }
}

RenderAhead::Pause::Pause(RenderAhead& ahead, const StopCheck& stop) : ahead_(ahead) {
    State& s = *ahead_.state_;
    std::unique_lock lock(s.mutex);
    ++s.pauses;
    s.changed.notify_all();
    while (s.making > 0 || s.children_living > 0) {
        if (stop_wanted(stop)) {
            --s.pauses;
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
        --s.pauses;
    }
    s.changed.notify_all();
}

} // namespace quorvane
