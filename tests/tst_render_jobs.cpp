// The render lanes' job table on its own: every transition of its header's
// table, with no thread, process or file.

#include "conversion/render_jobs.h"

#include <QTest>

using quorvane::Failure;
using quorvane::FailureKind;
using quorvane::RenderJobs;
using Action = RenderJobs::LaneAction;
using AnswerKind = RenderJobs::AnswerKind;
using State = RenderJobs::State;

Q_DECLARE_METATYPE(FailureKind)

namespace {

// Takes the next job as a lane that holds a child; fails the test unless one starts.
RenderJobs::JobId start(RenderJobs& jobs) {
    const RenderJobs::LaneStep step = jobs.next_for_lane(true);
    if (step.action != Action::Start)
        qFatal("no job started");
    return step.job;
}

} // namespace

class TestRenderJobs : public QObject {
    Q_OBJECT

  private slots:
    // Lanes start jobs in the run's order, each file's kinds together, and
    // no further than the lookahead past the file reached.
    void lanes_take_jobs_in_order_within_the_lookahead() {
        RenderJobs jobs(4, 2, 1);
        jobs.reach(0);
        QList<RenderJobs::JobId> started;
        for (RenderJobs::LaneStep step; (step = jobs.next_for_lane(true)).action == Action::Start;)
            started.append(step.job);
        QCOMPARE(started, (QList<RenderJobs::JobId>{0, 1, 2, 3}));
        QCOMPARE(jobs.next_for_lane(true).action, Action::Wait);
        QCOMPARE(jobs.file_of(3), 1);
        QCOMPARE(jobs.kind_of(3), 1);
        jobs.reach(1);
        QCOMPARE(jobs.next_for_lane(true).job, jobs.job_of(2, 0));
    }

    // What the writer gets for a job in each state.
    void the_writer_gets_what_the_lanes_made_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("answer");
        QTest::newRow("waiting") << int(State::Waiting) << int(AnswerKind::Wait);
        QTest::newRow("making") << int(State::Making) << int(AnswerKind::Wait);
        QTest::newRow("made") << int(State::Made) << int(AnswerKind::Take);
        QTest::newRow("failed") << int(State::Failed) << int(AnswerKind::Fail);
        QTest::newRow("left to the writer")
            << int(State::LeftToWriter) << int(AnswerKind::MakeHere);
    }
    void the_writer_gets_what_the_lanes_made() {
        QFETCH(int, state);
        QFETCH(int, answer);
        RenderJobs jobs(1, 1, 1);
        jobs.reach(0);
        if (State(state) != State::Waiting) {
            const RenderJobs::JobId job = start(jobs);
            if (State(state) == State::Made)
                QVERIFY(jobs.made(job));
            else if (State(state) == State::Failed)
                jobs.failed(job, Failure("refused", FailureKind::Refused));
            else if (State(state) == State::LeftToWriter)
                jobs.failed(job, Failure("no memory", FailureKind::OutOfMemory));
        }
        QCOMPARE(int(jobs.state(0)), state);
        QCOMPARE(int(jobs.answer(0, 0).kind), answer);
    }

    // A lane's failure of a kind that a writer would meet again is the
    // file's; over the lane's memory share, or its own temporary not
    // written, it is left to the writer to make again.
    void a_lanes_failure_keeps_its_kind_data() {
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<bool>("left_to_writer");
        QTest::newRow("refused by the renderer") << FailureKind::Refused << false;
        QTest::newRow("a crash") << FailureKind::Signal << false;
        QTest::newRow("past the time limit") << FailureKind::TimeLimit << false;
        QTest::newRow("could not start") << FailureKind::CannotStart << false;
        QTest::newRow("exited") << FailureKind::Exited << false;
        QTest::newRow("over the lane's share") << FailureKind::OutOfMemory << true;
        QTest::newRow("its temporary unwritable") << FailureKind::Output << true;
    }
    void a_lanes_failure_keeps_its_kind() {
        QFETCH(FailureKind, kind);
        QFETCH(bool, left_to_writer);
        RenderJobs jobs(1, 1, 1);
        jobs.reach(0);
        jobs.failed(start(jobs), Failure("the text", kind));
        const RenderJobs::Answer answer = jobs.answer(0, 0);
        if (left_to_writer) {
            QCOMPARE(answer.kind, AnswerKind::MakeHere);
            return;
        }
        QCOMPARE(answer.kind, AnswerKind::Fail);
        QCOMPARE(answer.failure->text(), "the text");
        QCOMPARE(answer.failure->kind(), kind);
        QCOMPARE(jobs.next_for_lane(true).action, Action::Wait); // never made again
    }

    // A render ended by its time limit, in a lane or in the writer after a
    // lane's share ran out, is made once: no lane starts it again, before or
    // after a pause, and every later step of the file meets the same failure.
    // What the writer makes again is given the time the lane spent on it.
    void a_timed_out_render_is_made_once_data() {
        QTest::addColumn<bool>("left_to_writer");
        QTest::newRow("in a lane") << false;
        QTest::newRow("in the writer, after a lane's share ran out") << true;
    }
    void a_timed_out_render_is_made_once() {
        using namespace std::chrono_literals;
        QFETCH(bool, left_to_writer);
        RenderJobs jobs(2, 1, 2);
        jobs.reach(0);
        const RenderJobs::JobId job = start(jobs);
        const Failure timed_out("ran longer than 3 s", FailureKind::TimeLimit);
        if (left_to_writer) {
            jobs.failed(job, Failure("no memory", FailureKind::OutOfMemory), 2600ms);
            const RenderJobs::Answer answer = jobs.answer(0, 0);
            QCOMPARE(answer.kind, AnswerKind::MakeHere);
            QCOMPARE(answer.spent, 2600ms);
            jobs.pause();
            QCOMPARE(jobs.next_for_lane(true).action, Action::EndChild);
            jobs.fail(0, 0, timed_out);
            jobs.resume();
        } else {
            jobs.failed(job, timed_out, 3000ms);
        }
        QCOMPARE(start(jobs), jobs.job_of(1, 0));
        QCOMPARE(jobs.next_for_lane(true).action, Action::Wait);
        jobs.pause();
        jobs.resume();
        QCOMPARE(jobs.next_for_lane(false).action, Action::Wait);
        for (int step = 0; step < 2; ++step) {
            const RenderJobs::Answer answer = jobs.answer(0, 0);
            QCOMPARE(answer.kind, AnswerKind::Fail);
            QCOMPARE(answer.failure->kind(), FailureKind::TimeLimit);
            QCOMPARE(answer.failure->text(), "ran longer than 3 s");
        }
        QCOMPARE(jobs.state(job), State::Failed);
    }

    // What the writer made itself, or failed to make, is what the file's
    // later platforms get.
    void the_writers_own_result_is_remembered() {
        RenderJobs jobs(2, 1, 1);
        jobs.reach(0);
        jobs.failed(start(jobs), Failure("no memory", FailureKind::OutOfMemory));
        QCOMPARE(jobs.answer(0, 0).kind, AnswerKind::MakeHere);
        jobs.fail(0, 0, Failure("alone too", FailureKind::OutOfMemory));
        QCOMPARE(jobs.answer(0, 0).kind, AnswerKind::Fail);
        QCOMPARE(jobs.answer(0, 0).failure->text(), "alone too");

        const RenderJobs::JobId second = start(jobs);
        jobs.failed(second, Failure("no memory", FailureKind::OutOfMemory));
        jobs.reach(1);
        QVERIFY(jobs.keep(1, 0));
        QCOMPARE(jobs.answer(1, 0).kind, AnswerKind::Take);
    }

    // A pause ends the lanes' work: their render stops, the job is taken
    // again after the pause, their children end, and the writer is told to
    // make what no lane will start meanwhile.
    void a_pause_requeues_what_it_interrupted() {
        RenderJobs jobs(2, 1, 2);
        jobs.reach(0);
        const RenderJobs::JobId first = jobs.next_for_lane(false).job;
        const RenderJobs::JobId second = jobs.next_for_lane(false).job;
        QVERIFY(!jobs.lanes_idle());
        QVERIFY(!jobs.lanes_must_stop());
        jobs.pause();
        QVERIFY(jobs.lanes_must_stop());
        QCOMPARE(jobs.next_for_lane(false).action, Action::Wait);
        jobs.interrupted(second);
        jobs.interrupted(first);
        QCOMPARE(jobs.state(first), State::Waiting);
        QCOMPARE(jobs.answer(0, 0).kind, AnswerKind::MakeHere);
        QVERIFY(!jobs.lanes_idle()); // two lanes still hold a child
        QCOMPARE(jobs.next_for_lane(true).action, Action::EndChild);
        QCOMPARE(jobs.next_for_lane(true).action, Action::EndChild);
        QVERIFY(jobs.lanes_idle());
        jobs.resume();
        QVERIFY(!jobs.lanes_must_stop());
        QCOMPARE(jobs.answer(0, 0).kind, AnswerKind::Wait);
        QCOMPARE(jobs.next_for_lane(false).job, first);
        QCOMPARE(jobs.next_for_lane(false).job, second);
    }

    // While the writer keeps its own file, a lane making the same job keeps
    // its own; the writer's is not taken over it.
    void keep_refuses_a_job_being_made() {
        RenderJobs jobs(1, 1, 1);
        jobs.reach(0);
        start(jobs);
        QVERIFY(!jobs.keep(0, 0));
        jobs.fail(0, 0, Failure("late"));
        QCOMPARE(jobs.state(0), State::Making);
    }

    // Reaching a file drops what was made for the files before it, and what
    // a lane finishes for a passed file is not kept.
    void the_files_passed_are_dropped() {
        RenderJobs jobs(3, 2, 2);
        jobs.reach(0);
        const RenderJobs::JobId a = start(jobs), b = start(jobs), c = start(jobs);
        QVERIFY(jobs.made(a));
        QVERIFY(jobs.made(b));
        jobs.failed(c, Failure("crash", FailureKind::Signal));
        const RenderJobs::JobId d = start(jobs);
        QCOMPARE(jobs.reach(2), (std::vector<RenderJobs::JobId>{a, b}));
        QCOMPARE(jobs.state(a), State::Gone);
        QCOMPARE(jobs.state(c), State::Gone);
        QVERIFY(!jobs.made(d)); // file 1, passed while it was made
        QCOMPARE(jobs.state(d), State::Gone);
        QVERIFY(!jobs.keep(1, 0));
        QCOMPARE(jobs.reach(2), std::vector<RenderJobs::JobId>{});
    }

    // A stop ends every lane and starts nothing more; a job it interrupted
    // is not taken again, and a waiting job is the writer's.
    void a_stop_ends_the_lanes() {
        RenderJobs jobs(2, 1, 2);
        jobs.reach(0);
        const RenderJobs::JobId job = jobs.next_for_lane(false).job; // starts its child
        jobs.stop();
        QVERIFY(jobs.lanes_must_stop());
        jobs.interrupted(job);
        QCOMPARE(jobs.state(job), State::Gone);
        QCOMPARE(jobs.next_for_lane(true).action, Action::Quit);
        QCOMPARE(jobs.next_for_lane(false).action, Action::Quit);
        QVERIFY(jobs.lanes_idle());
        QCOMPARE(jobs.answer(1, 0).kind, AnswerKind::MakeHere);
    }
};

QTEST_APPLESS_MAIN(TestRenderJobs)
#include "tst_render_jobs.moc"
