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
#include <stdexcept>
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
    QString failure;
    // A failure that was no Failure: the run ends with it, as it would have
    // without the lanes.
    bool failure_is_unexpected = false;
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
    std::vector<Job> jobs; // each file's kinds, in the run's order
    std::size_t next_job = 0;
    qsizetype reached = -1;
    int pauses = 0;
    int making = 0;          // jobs that lanes are making now
    int children_living = 0; // the lanes' render children
    std::atomic<bool> stopping = false;
    std::map<qsizetype, std::shared_ptr<const ArtworkMetadata>> metadata;
    std::vector<std::thread> lanes;

    bool may_start_next() const {
        return pauses == 0 && next_job < jobs.size() &&
               jobs[next_job].file_index <= reached + settings.lanes;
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
    for (int lane = 0; lane < std::max(settings.lanes, 1); ++lane)
        s.lanes.emplace_back([this] { run_lane(); });
}

RenderAhead::~RenderAhead() {
    State& s = *state_;
    {
        const std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.changed.notify_all();
    for (std::thread& lane : s.lanes)
        lane.join();
}

void RenderAhead::reach(qsizetype file_index) {
    State& s = *state_;
    {
        const std::lock_guard lock(s.mutex);
        s.reached = file_index;
        for (Job& job : s.jobs) {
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
            if (job.failure_is_unexpected)
                throw std::runtime_error(job.failure.toStdString());
            throw Failure(job.failure);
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

void RenderAhead::run_lane() {
    State& s = *state_;
    const StopCheck stop = [&s] { return s.stopping.load(); };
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
        Job& job = s.jobs[s.next_job++];
        if (job.file_index < s.reached) { // passed by the run
            job.status = JobStatus::NotMade;
            continue;
        }
        job.status = JobStatus::Making;
        ++s.making;
        if (!child)
            ++s.children_living;
        const QString svg_file = s.svg_files.at(job.file_index);
        lock.unlock();

        if (!child)
            child = std::make_unique<RenderChild>(s.settings.lane_limits);
        std::unique_ptr<TemporaryFile> made;
        JobStatus status = JobStatus::Made;
        QString failure;
        bool unexpected = false;
        try {
            made = std::make_unique<TemporaryFile>(made_kind_extension(job.kind));
        } catch (const Failure&) {
            status = JobStatus::NotMade; // the writer makes it in its own folder
        }
        if (made) {
            try {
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
            } catch (const Failure& error) {
                status = JobStatus::Failed;
                failure = error.text();
            } catch (const StopRequested&) {
                status = JobStatus::NotMade;
            } catch (const std::exception& error) {
                status = JobStatus::Failed;
                failure = QString::fromLocal8Bit(error.what());
                unexpected = true;
            }
            if (status != JobStatus::Made)
                made.reset();
        }

        lock.lock();
        job.status = status;
        job.made = std::move(made);
        job.failure = failure;
        job.failure_is_unexpected = unexpected;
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
