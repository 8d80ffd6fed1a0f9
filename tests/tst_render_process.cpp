// Renders in the quorvane-render child, through the worker: what a crashed
// child, the memory budget and a stop in the middle of a render come to.

#include "base/memory_budget.h"
#include "conversion/conversion_worker.h"
#include "test_support.h"
#include "writers/render_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <mutex>

using quorvane::ConversionWorker;
using test_support::run_to_end;
using test_support::RunResult;

namespace {

void compare_lines(const QStringList& lines, const QStringList& patterns) {
    QCOMPARE(lines.size(), patterns.size());
    for (qsizetype i = 0; i < patterns.size(); ++i)
        QVERIFY2(test_support::matches_glob(patterns.at(i), lines.at(i)), qPrintable(lines.at(i)));
}

QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Temporaries of this test process's runs: what render lanes make ahead.
QStringList temporaries() {
    return QDir::temp().entryList({"quorvane-*"}, QDir::Files | QDir::Hidden);
}

// Every output of every platform folder under root, as "Folder/name".
QStringList outputs_under(const QString& root) {
    QStringList found;
    for (const QString& folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString& name : files_in(root + "/" + folder))
            found.append(folder + "/" + name);
    }
    return found;
}

// Records a run's notifications as they are sent, on the worker's thread, in
// one sequence: "progress V TEXT" and "log LINE". on_line runs on that thread
// before each log line is recorded.
class RunRecorder {
  public:
    RunRecorder(ConversionWorker& worker, std::function<void(const QString&)> on_line = {})
        : on_line_(std::move(on_line)) {
        QObject::connect(
            &worker, &ConversionWorker::progress_update, &worker,
            [this](int value, const QString& text) {
                add("progress " + QString::number(value) + " " + text);
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &ConversionWorker::log_update, &worker,
            [this](const QString& line) {
                if (on_line_)
                    on_line_(line);
                add("log " + line);
            },
            Qt::DirectConnection);
    }
    QStringList events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    void add(const QString& event) {
        const std::lock_guard lock(mutex_);
        events_.append(event);
    }
    std::function<void(const QString&)> on_line_;
    mutable std::mutex mutex_;
    QStringList events_;
};

// Full-size rectangles, each through a blur and a blend: every one needs
// several surfaces of the whole picture.
QByteArray heavy_filter_svg(int side) {
    QByteArray rects;
    for (int i = 0; i < 12; ++i)
        rects += "<rect width='" + QByteArray::number(side) + "' height='" +
                 QByteArray::number(side) + "' fill='#" +
                 QByteArray::number(0x204080 + i * 0x0a0b0c, 16) +
                 "' opacity='0.5' filter='url(#f)'/>";
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + QByteArray::number(side) +
           "' height='" + QByteArray::number(side) +
           "'><defs><filter id='f' x='0' y='0' width='1' height='1'>"
           "<feGaussianBlur stdDeviation='8'/><feColorMatrix type='hueRotate' values='30'/>"
           "<feComposite in2='SourceGraphic' operator='arithmetic' k1='0.5' k2='0.5' k3='0.5'/>"
           "</filter></defs>" +
           rects + "</svg>";
}

// A fake Inkscape that writes a small valid EPS to the path after -o.
const QByteArray write_valid_eps =
    "for a; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
    "printf '%%!PS-Adobe-3.0 EPSF-3.0\\n%%%%BoundingBox: 0 0 1 1\\n' > \"$out\"\n";

} // namespace

class TestRenderProcess : public QObject {
    Q_OBJECT

  private:
    QByteArray saved_path_;

  private slots:
    void initTestCase() {
        saved_path_ = qgetenv("PATH");
        test_support::use_private_temporary_folder();
    }
    void cleanup() {
        qputenv("PATH", saved_path_);
        qunsetenv("QUORVANE_TEST_CRASH");
        qunsetenv("QUORVANE_TEST_RENDER_LOG");
        qunsetenv("QUORVANE_TEST_OUT_OF_MEMORY_AFTER_MS");
    }

    // The EPS falls back to Inkscape; the JPEG after it ends the run. Each
    // failure names the signal as Inkscape's do, and each render crashes
    // once: a failure is the file's, met again at the later platform without
    // rendering, and the fallback's EPS serves both platforms.
    void a_crashed_render_fails_its_writer_data() {
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QString>("death");
        // A child that dies under its memory cap names the cap.
        const QString cap =
            quorvane::render_address_space_capped ? " within the memory limit of *." : ".";
        QTest::newRow("segmentation fault")
            << QByteArray("SIGSEGV") << "died with signal 11 (Segmentation fault)" + cap;
        QTest::newRow("killed") << QByteArray("SIGKILL") << "died with signal 9 (Killed)" + cap;
    }
    void a_crashed_render_fails_its_writer() {
        QFETCH(QByteArray, signal);
        QFETCH(QString, death);
        QTemporaryDir dir;
        QTemporaryDir bin;
        const QString inkscape_runs = dir.filePath("inkscape-runs.txt");
        test_support::write_fake_inkscape(bin.path(), "echo run >> '" +
                                                          QFile::encodeName(inkscape_runs) + "'\n" +
                                                          write_valid_eps);
        qputenv("PATH", QFile::encodeName(bin.path()));
        qputenv("QUORVANE_TEST_CRASH", signal);
        const QString requests = dir.filePath("requests.txt");
        qputenv("QUORVANE_TEST_RENDER_LOG", QFile::encodeName(requests));
        test_support::write_file(dir.filePath("x.svg"), test_support::simple_svg(10, 10));
        const QString root = dir.filePath("Microstock_Ready");
        ConversionWorker worker({dir.filePath("x.svg")}, root,
                                {"shutterstock", "vectorstock", "canva"}, 1, false);
        worker.set_render_helper(QUORVANE_CRASHING_RENDER);
        const RunResult run = run_to_end(worker);
        QVERIFY(!run.finished);
        const QString eps_failure = "ERROR creating EPS with librsvg: Command '" +
                                    QString(QUORVANE_CRASHING_RENDER) + " eps " +
                                    dir.filePath("x.svg") + " * 1 0 *' " + death;
        compare_lines(run.lines.mid(4),
                      {eps_failure, "librsvg failed, falling back to Inkscape for EPS conversion.",
                       "Created EPS (via Inkscape fallback): " + root + "/Shutterstock/x.eps",
                       eps_failure, "librsvg failed, falling back to Inkscape for EPS conversion.",
                       "Created EPS (via Inkscape fallback): " + root + "/Vectorstock/x.eps"});
        QVERIFY2(test_support::matches_glob(
                     "Command '*/crashing-render temporary-png * 1 0 *' " + death, run.error),
                 qPrintable(run.error));
        QCOMPARE(files_in(root + "/Shutterstock"), QStringList{"x.eps"});
        QCOMPARE(files_in(root + "/Vectorstock"), QStringList{"x.eps"});
        QCOMPARE(files_in(root + "/Canva"), QStringList());
        // The file's EPS fallback ran once, for both platforms.
        QCOMPARE(test_support::read_file(inkscape_runs), QByteArray("run\n"));
        QCOMPARE(test_support::read_file(root + "/Vectorstock/x.eps"),
                 test_support::read_file(root + "/Shutterstock/x.eps"));
        // A lane may have started the PNG before the run ended, but nothing twice.
        const QStringList asked = QString::fromUtf8(test_support::read_file(requests)).split('\n');
        const QString source = dir.filePath("x.svg");
        QCOMPARE(asked.count("eps " + source), 1);
        QCOMPARE(asked.count("temporary-png " + source), 1);
        QVERIFY(asked.count("png " + source) <= 1);
    }

    // Over the budget, the render fails cleanly with the size and the cap: the
    // EPS falls back to Inkscape, the PNG ends the run.
    void a_render_over_the_memory_budget_fails_cleanly() {
        if (!quorvane::render_address_space_capped)
            QSKIP("an AddressSanitizer build renders without an address-space cap");
        QTemporaryDir dir;
        QTemporaryDir bin;
        test_support::write_fake_inkscape(bin.path(), write_valid_eps);
        qputenv("PATH", QFile::encodeName(bin.path()));
        test_support::write_file(dir.filePath("heavy.svg"), heavy_filter_svg(3000));
        const QString root = dir.filePath("Microstock_Ready");
        ConversionWorker worker({dir.filePath("heavy.svg")}, root, {"shutterstock", "canva"}, 1,
                                false);
        worker.set_memory_budget(std::size_t{900} << 20); // a third for each child: 300 MB
        const RunResult run = run_to_end(worker);
        const QString failure =
            "Not enough memory to render 3000x3000 px within the memory limit of 300 MB";
        compare_lines(run.lines.mid(3),
                      {"ERROR creating EPS with librsvg: " + failure,
                       "librsvg failed, falling back to Inkscape for EPS conversion.",
                       "Created EPS (via Inkscape fallback): " + root + "/Shutterstock/heavy.eps"});
        QVERIFY(!run.finished);
        QCOMPARE(run.error, failure);
        QCOMPARE(files_in(root + "/Canva"), QStringList());
    }

    // With two renders at once each render child gets a quarter of the budget;
    // a render that needs more is made again alone, in the third a run with
    // one render at a time gives it, and only its failure there is reported.
    void a_render_over_a_lanes_share_is_made_again_alone_data() {
        QTest::addColumn<int>("budget_mb");
        QTest::addColumn<QString>("failure");
        // The 3000 x 3000 filtered render needs between 450 and 500 MB.
        QTest::newRow("passes alone") << 1680 << QString();
        QTest::newRow("fails alone too")
            << 1260 << "Not enough memory to render 3000x3000 px within the memory limit of 420 MB";
    }
    void a_render_over_a_lanes_share_is_made_again_alone() {
        if (!quorvane::render_address_space_capped)
            QSKIP("an AddressSanitizer build renders without an address-space cap");
        QFETCH(int, budget_mb);
        QFETCH(QString, failure);
        QTemporaryDir dir;
        test_support::write_file(dir.filePath("heavy.svg"), heavy_filter_svg(3000));
        const QString root = dir.filePath("Microstock_Ready");
        ConversionWorker worker({dir.filePath("heavy.svg")}, root, {"canva"}, 1, false);
        worker.set_memory_budget(std::size_t(budget_mb) << 20);
        worker.set_render_children(2);
        const RunResult run = run_to_end(worker);
        QCOMPARE(run.error, failure);
        QCOMPARE(run.finished, failure.isEmpty());
        QCOMPARE(files_in(root + "/Canva"),
                 failure.isEmpty() ? QStringList{"heavy.png"} : QStringList());
        QCOMPARE(temporaries(), QStringList());
    }

    // A stop kills the render child at once: no process, no temporary and no
    // output outlive the run.
    void a_stop_during_a_render_ends_its_child_data() {
        QTest::addColumn<QString>("platform");
        QTest::newRow("PNG") << "canva";
        QTest::newRow("JPEG") << "desainstock";
        QTest::newRow("EPS") << "shutterstock";
    }
    void a_stop_during_a_render_ends_its_child() {
        QFETCH(QString, platform);
        QTemporaryDir dir;
        QTemporaryDir bin;
        test_support::write_fake_inkscape(bin.path(), write_valid_eps);
        qputenv("PATH", QFile::encodeName(bin.path()));
        test_support::write_file(dir.filePath("heavy.svg"), heavy_filter_svg(100));
        const QString root = dir.filePath("Microstock_Ready");
        const QStringList temporaries_before = QDir::temp().entryList({"quorvane-*"});
        ConversionWorker worker({dir.filePath("heavy.svg")}, root, {platform}, 10, true);
        // An odd budget names this run's children on their command lines: a
        // quarter of it each with two renders at once.
        worker.set_memory_budget((std::size_t{7} << 30) + 12345);
        worker.set_render_children(2);
        const QString child = "serve 1879051278";
        QSignalSpy finished(&worker, &ConversionWorker::finished);
        QSignalSpy failed(&worker, &ConversionWorker::error_occurred);
        QSignalSpy ended(&worker, &QThread::finished);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(0 < test_support::processes_with_argument(child), 20000);
        // A lane's file exists once its 10000 x 10000 render is asked for.
        QTRY_VERIFY_WITH_TIMEOUT(!temporaries().isEmpty(), 20000);
        worker.requestInterruption();
        QVERIFY(ended.wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(test_support::processes_with_argument(child), 0);
        const QString folder = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
        QVERIFY(!folder.isEmpty());
        QCOMPARE(files_in(root + "/" + folder), QStringList());
        QCOMPARE(QDir::temp().entryList({"quorvane-*"}), temporaries_before);
    }

    // With a time limit, a render that runs longer is ended and is the
    // renderer's failure: a PNG ends the run with it.
    void a_render_past_the_time_limit_fails() {
        QTemporaryDir dir;
        test_support::write_file(dir.filePath("heavy.svg"), heavy_filter_svg(100));
        ConversionWorker worker({dir.filePath("heavy.svg")}, dir.filePath("Microstock_Ready"),
                                {"canva"}, 10, true);
        worker.set_memory_budget((std::size_t{7} << 30) + 54321);
        worker.set_render_children(2);
        worker.set_child_time_limit(1);
        QSignalSpy failed(&worker, &ConversionWorker::error_occurred);
        QSignalSpy ended(&worker, &QThread::finished);
        worker.start();
        QVERIFY(ended.wait(60000));
        QCoreApplication::processEvents();
        QCOMPARE(failed.size(), 1);
        const QString text = failed.first().first().toString();
        QVERIFY2(text.startsWith("Command '") &&
                     text.endsWith("' ran longer than the time limit of 1 s and was ended."),
                 qPrintable(text));
        QCOMPARE(test_support::processes_with_argument("serve 1879061772"), 0);
    }

    // The time limit is the render's, however many children it takes: a
    // render over a lane's share of memory is made again alone in what the
    // lane left of the limit, and one with nothing left is asked of no child.
    void a_render_made_again_has_what_was_left_of_its_time_limit() {
        using namespace std::chrono_literals;
        QTemporaryDir dir;
        test_support::write_file(dir.filePath("x.svg"), test_support::simple_svg(10, 10));
        const QString source = dir.filePath("x.svg");
        const QString requests = dir.filePath("requests.txt");
        qputenv("QUORVANE_TEST_RENDER_LOG", QFile::encodeName(requests));
        // Each child answers 1.5 s into a render that it is over its share:
        // alone with a fresh limit of 2 s, the writer's child would too.
        qputenv("QUORVANE_TEST_OUT_OF_MEMORY_AFTER_MS", "1500");
        ConversionWorker worker({source}, dir.filePath("Microstock_Ready"), {"canva"}, 1, false);
        worker.set_render_helper(QUORVANE_CRASHING_RENDER);
        worker.set_render_children(2);
        worker.set_child_time_limit(2);
        const RunResult run = run_to_end(worker);
        QVERIFY(!run.finished);
        QVERIFY2(test_support::matches_glob("Command '*/crashing-render png " + source +
                                                " * 1 0 *' ran longer than the time limit of 2 "
                                                "s and was ended.",
                                            run.error),
                 qPrintable(run.error));
        QVERIFY(QString::fromUtf8(test_support::read_file(requests)).count("png " + source) <= 2);

        QFile::remove(requests);
        quorvane::RenderChild child({0, 1}, QUORVANE_CRASHING_RENDER);
        try {
            child.render(quorvane::RenderKind::Png, source, dir.filePath("x.png"),
                         quorvane::SizeRequest::from_job(1, false), {}, false, 1000ms);
            QFAIL("rendered with no time left");
        } catch (const quorvane::Failure& failure) {
            QCOMPARE(failure.kind(), quorvane::FailureKind::TimeLimit);
            QVERIFY2(failure.text().endsWith("' ran longer than the time limit of 1 s and was "
                                             "ended."),
                     qPrintable(failure.text()));
        }
        QVERIFY(!QFile::exists(requests));
    }

    // Later files are rendered ahead while the run is at an earlier one, yet
    // nothing of a file lands or shows before the run reaches it: the run's
    // notifications are those of its files converted one at a time, in order.
    void files_rendered_ahead_land_and_show_when_reached() {
        QTemporaryDir dir;
        QTemporaryDir bin;
        test_support::write_fake_inkscape(
            bin.path(), "for a; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
                        "printf '<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" "
                        "height=\"1\"/>\\n' > \"$out\"\n");
        qputenv("PATH", QFile::encodeName(bin.path()));
        QStringList sources;
        for (int i = 0; i < 4; ++i) {
            const QString name = "f" + QString::number(i) + ".svg";
            test_support::write_file(dir.filePath(name), test_support::simple_svg(10 + i, 20));
            sources.append(dir.filePath(name));
        }
        const QStringList platforms{"shutterstock", "vectorstock", "pngtree",    "dreamstime",
                                    "adobestock",   "canva",       "miricanvas", "desainstock"};
        const QString root = dir.filePath("together");
        ConversionWorker worker(sources, root, platforms, 3, false);
        worker.set_render_children(2);
        QStringList landed_early;
        QStringList made_ahead;
        RunRecorder recorder(worker, [&](const QString& line) {
            if (!line.startsWith("Processing: f"))
                return;
            const int reached = line.mid(13, 1).toInt();
            if (reached == 1) {
                // Before the run moves on to f1, the lanes make f0, f1 and f2:
                // a JPEG and an EPS of each.
                const auto all_made = [&] {
                    made_ahead = temporaries();
                    return made_ahead.filter(".jpg").size() >= 3 &&
                           made_ahead.filter(".eps").size() >= 3;
                };
                QElapsedTimer waited;
                waited.start();
                while (!all_made() && waited.elapsed() < 20000)
                    QThread::msleep(20);
            }
            for (const QString& output : outputs_under(root)) {
                // A hidden ".qv-" name is a write in progress (the next
                // file's crop runs ahead in Inkscape), not an output.
                const QString name = output.section('/', 1);
                if (!name.startsWith(".qv-") && name.mid(1, 1).toInt() >= reached)
                    landed_early.append(line + ": " + output);
            }
        });
        QVERIFY(run_to_end(worker).finished);
        QCOMPARE(landed_early, QStringList());
        QCOMPARE(made_ahead.filter(".jpg").size(), 3);
        QCOMPARE(made_ahead.filter(".eps").size(), 3);
        QCOMPARE(temporaries(), QStringList());

        // The oracle: each file converted alone, its lines between the
        // folders' lines and the last line.
        QStringList expected;
        // The platforms' metadata CSVs are written once, after the last file.
        QStringList metadata_file_lines;
        for (qsizetype i = 0; i < sources.size(); ++i) {
            ConversionWorker alone({sources.at(i)}, root, platforms, 3, false);
            RunRecorder alone_recorder(alone);
            QVERIFY(run_to_end(alone).finished);
            QStringList events = alone_recorder.events();
            metadata_file_lines = events.filter(QRegularExpression("^log Created metadata CSV: "));
            for (const QString& line : std::as_const(metadata_file_lines))
                events.removeAll(line);
            const qsizetype first = events.indexOf(QRegularExpression("^progress .*"));
            if (i == 0)
                expected += events.first(first);
            const int percentage = int(double(i) / double(sources.size()) * 100.0);
            expected.append("progress " + QString::number(percentage) + " [" +
                            QString::number(i + 1) + "/4] Processing f" + QString::number(i) +
                            ".svg");
            expected += events.mid(first + 1, events.size() - first - 3);
        }
        expected += metadata_file_lines;
        expected +=
            {"progress 100 Conversion completed!", "log All conversions completed successfully!"};
        QCOMPARE(recorder.events(), expected);
    }

    // A stop while later files are rendered ahead: the run ends quietly with
    // nothing of them in the output folders or the temporary folder, and no
    // render child behind.
    void a_stop_discards_what_was_rendered_ahead() {
        QTemporaryDir dir;
        test_support::write_file(dir.filePath("a.svg"), test_support::simple_svg(10, 10));
        for (const char* name : {"b.svg", "c.svg", "d.svg"})
            test_support::write_file(dir.filePath(name), heavy_filter_svg(2500));
        const QString root = dir.filePath("Microstock_Ready");
        ConversionWorker worker({dir.filePath("a.svg"), dir.filePath("b.svg"),
                                 dir.filePath("c.svg"), dir.filePath("d.svg")},
                                root, {"canva", "desainstock"}, 1, false);
        worker.set_memory_budget((std::size_t{7} << 30) + 2345);
        worker.set_render_children(2);
        const QString child = "serve 1879048778"; // a quarter of the budget
        QSignalSpy finished(&worker, &ConversionWorker::finished);
        QSignalSpy failed(&worker, &ConversionWorker::error_occurred);
        QSignalSpy ended(&worker, &QThread::finished);
        QSignalSpy lines(&worker, &ConversionWorker::log_update);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(lines.contains(QVariantList{"Processing: b.svg"}), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(test_support::processes_with_argument(child), 2, 20000);
        QVERIFY(!temporaries().isEmpty());
        worker.requestInterruption();
        QVERIFY(ended.wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(test_support::processes_with_argument(child), 0);
        QCOMPARE(outputs_under(root), (QStringList{"Canva/a.png", "Desainstock/a.jpg"}));
        QCOMPARE(temporaries(), QStringList());
    }

    // A failure at one file while later ones are rendered ahead ends the run
    // with that file's failure, as when the file is converted alone, and
    // leaves nothing of the later files and no render child behind.
    void a_failure_discards_what_was_rendered_ahead() {
        QTemporaryDir dir;
        test_support::write_file(dir.filePath("a.svg"), test_support::simple_svg(10, 10));
        test_support::write_file(dir.filePath("b.svg"), "<svg xmlns='http://www.w3.org/2000/svg'");
        test_support::write_file(dir.filePath("c.svg"), test_support::simple_svg(10, 10));
        test_support::write_file(dir.filePath("d.svg"), test_support::simple_svg(10, 10));
        const QString root = dir.filePath("Microstock_Ready");
        ConversionWorker alone({dir.filePath("b.svg")}, dir.filePath("alone"), {"canva"}, 1, false);
        const RunResult alone_run = run_to_end(alone);
        QVERIFY(!alone_run.error.isEmpty());

        ConversionWorker worker({dir.filePath("a.svg"), dir.filePath("b.svg"),
                                 dir.filePath("c.svg"), dir.filePath("d.svg")},
                                root, {"canva"}, 1, false);
        worker.set_memory_budget((std::size_t{7} << 30) + 6789);
        worker.set_render_children(2);
        const QString child = "serve 1879049889"; // a quarter of the budget
        QStringList made_ahead;
        RunRecorder recorder(worker, [&](const QString& line) {
            if (line != "Processing: b.svg")
                return;
            // Before the run moves on to b, the lanes make a and c (b fails)
            // and may start nothing past c; a file being made is there too
            // for a while.
            QElapsedTimer waited;
            waited.start();
            while ((made_ahead = temporaries()).size() != 2 && waited.elapsed() < 20000)
                QThread::msleep(20);
        });
        const RunResult run = run_to_end(worker);
        QVERIFY(!run.finished);
        QCOMPARE(run.error, alone_run.error);
        QCOMPARE(made_ahead.size(), 2);
        QCOMPARE(outputs_under(root), QStringList{"Canva/a.png"});
        QCOMPARE(temporaries(), QStringList());
        QCOMPARE(test_support::processes_with_argument(child), 0);
        QCOMPARE(recorder.events().last(), "log Processing: b.svg");
    }
};

QTEST_GUILESS_MAIN(TestRenderProcess)
#include "tst_render_process.moc"
